// One update run of the test-server client: attempts in a loop, each from the
// device and the client's front through the update, the installer, the
// pop-ups and the login to the lobby, under the deadline "登录体验服".
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "opstack.h"
#include "screen_shape.h"
#include "tiyanfu.h"

namespace kelvane {

using tapforge::TemplateRef;
using tapforge::TimeECHO;
using tapforge::TimeErr;

namespace {

constexpr const char* kDeadline = "登录体验服";
// What the deadline becomes once the client asks for an account login: nobody
// is there to log in, so the run only waits a little for a login kept by the client.
constexpr double kAfterLoginPrompt = 300;
constexpr std::pair<double, double> kUpdatePos{0.058, 0.199};
constexpr std::array<std::pair<double, double>, 2> kClosePos{{{0.236, -0.14}, {0.431, -0.203}}};
// The system's package installer, whose button installs the client's new version.
constexpr std::array<const char*, 2> kInstallers{"com.android.packageinstaller",
                                                 "com.google.android.packageinstaller"};
constexpr const char* kPlaceholder = "tplkelvanelog.png";

TemplateRef tpl(const char* file, std::pair<double, double> pos, double threshold = 0.7) {
  return tapforge::make_template(file, pos, {960, 540}, threshold);
}

// The client's images, cut at 960x540.
struct ClientImages {
  TemplateRef 退出更新图标 = tpl("tpl1723551006031.png", {-0.036, 0.196});
  TemplateRef 极简下载 = tpl("tpl1723551085244.png", {-0.178, -0.104});
  TemplateRef 确定按钮 = tpl("tpl1723551187946.png", {-0.007, 0.122});
  TemplateRef 更新中 = tpl("tpl1723959879694.png", {-0.358, 0.244});
  TemplateRef 确定重启 = tpl("tpl1723960034528.png", {-0.001, 0.116}, 0.9);
  TemplateRef 关闭界面 = tpl("tpl1723551215061.png", {0.323, -0.202});
  TemplateRef 关闭按钮 = tpl("tpl1723551244924.png", {0.425, -0.205});
  TemplateRef 确定协议 = tpl("tpl1723961775100.png", {-0.002, 0.115});
  TemplateRef 同意协议 = tpl("tpl1723968991405.png", {0.061, 0.097});
  TemplateRef 登录界面开始游戏图标 = tpl("tpl1692947242096.png", {-0.004, 0.158}, 0.9);
  TemplateRef 登录界面年龄提示 = tpl("tpl1729676388436.png", {0.382, 0.198});
  TemplateRef 返回图标 = tpl("tpl1692949580380.png", {-0.458, -0.25}, 0.9);
  TemplateRef 大厅对战图标 = tpl("tpl1723219359665.png", {-0.1, 0.14});
  TemplateRef 位置大厅个人 = tpl(kPlaceholder, {-0.48, -0.249});
  TemplateRef 个人中心界面 = tpl("tpl1760076470377.png", {-0.452, 0.059});
};

tapforge::TemplateList login_elements() {
  return {tpl("tpl1723551454028.png", {0.0, -0.005}), tpl("tpl1723960220809.png", {-0.002, 0.128}),
          tpl("tpl1723960588665.png", {-0.107, 0.159})};
}

bool is_installer(const std::string& package) {
  return std::find(kInstallers.begin(), kInstallers.end(), package) != kInstallers.end();
}

}  // namespace

bool tiyanfu::run(int times) {
  OP_SCOPE();
  // Each attempt is a turn of this loop, not a call in a call: the counter
  // and the deadline run on, and no attempt's frame outlives it.
  for (;;) {
    auto done = attempt(times);
    Tool->save_dict();  // the positions learned on the way
    if (done) return *done;
  }
}

std::optional<bool> tiyanfu::attempt(int& times) {
  // 1.
  if (!移动端->connect_status()) 移动端->连接设备();
  if (times == 0) {
    // Every step below touches the client's screen; without it the run would
    // touch blind places and restart the device until its deadline.
    if (移动端->connect_status() && !APPOB->check_installed()) {
      TimeErr(fmt::format("设备上没有安装体验服[{}], 不进行体验服更新", APPID));
      return false;
    }
    // 2.
    Tool->timelimit(kDeadline, timelimit, true);
  }
  // 3. Read, not restarted: the deadline is the run's.
  if (Tool->timelimit(kDeadline, timelimit, false, false)) {
    TimeECHO("登录体验服超时");
    return false;
  }
  // 4, 5.
  ++times;
  TimeECHO(fmt::format("体验服更新中{}", times));
  执行初始化文件();
  // 6.
  restart_when_stuck(times);
  // 7.
  APPOB->前台APP(2);
  APPOB->打开APP();
  // 8.
  分辨率16v9 = check_screen_shape(&移动端->resolution);

  const ClientImages img;
  // 9, 10.
  update_icon(times);
  if (!APPOB->前台APP(0)) installer_prompt();
  // 11, 12.
  Tool->press(img.极简下载, "极简下载", false, "位置.极简下载");
  tapforge::sleep(10);
  Tool->press(img.确定按钮, "确定按钮", false, "位置.确定按钮");
  tapforge::sleep(10);
  // 13, 14.
  if (Tool->exists(img.更新中)) {
    TimeECHO("正在更新中....");
    tapforge::sleep(10);
  }
  if (Tool->existsTHENtouch(img.确定重启, "体验服.确定重启")) {
    TimeECHO("确定重启");
    tapforge::sleep(10);
  }
  // 15.
  if (Tool->exists(img.关闭界面)) Tool->existsTHENtouch(img.关闭按钮, "关闭按钮", true);
  Tool->existsTHENtouch(img.关闭按钮, "其他关闭按钮");
  // 16, 17.
  login_prompts();
  Tool->existsTHENtouch(img.确定协议, "确定协议");
  Tool->existsTHENtouch(img.同意协议, "同意协议");
  // 18. "run.屏幕中心": the corner pixel, which holds no button of any dialog.
  Tool->touch({1, 1});
  tapforge::sleep(10);
  // 19, 20.
  if (!start_button()) return std::nullopt;
  // 21.
  if (Tool->exists(img.登录界面年龄提示)) {
    Tool->touch_record_pos(img.登录界面开始游戏图标, "登录界面开始游戏图标");
    tapforge::sleep(10);
  }
  // 22-24.
  close_pop_ups();
  // 25-27.
  if (lobby()) return true;
  return std::nullopt;
}

void tiyanfu::restart_when_stuck(int times) {
  if (times <= 10) return;
  if (times % 5 == 4) {
    TimeECHO(fmt::format("第{}次尝试仍未进入大厅, 重启设备", times));
    移动端->重启重连设备(10);
  } else if (times % 5 == 0) {
    TimeECHO(fmt::format("第{}次尝试仍未进入大厅, 重启体验服", times));
    APPOB->重启APP(10);
  }
}

void tiyanfu::update_icon(int times) {
  const ClientImages img;
  if (Tool->exists(img.退出更新图标)) {
    TimeECHO("检测到更新图标");
    Tool->touch_record_pos(kUpdatePos, {960, 540}, "更新位置");
    tapforge::sleep(10);
  } else if (times % 3 == 1) {
    TimeECHO("强制点击更新位置");
    Tool->touch_record_pos(kUpdatePos, {960, 540}, "强制点击更新位置");
  }
}

void tiyanfu::installer_prompt() {
  tapforge::sleep(10);
  // A device that reports itself upright at 1080x1920 shows the installer's
  // button lower down.
  const std::pair<double, double> install =
      移动端->reported_resolution.second == 1920 ? std::pair{0.22, 0.08} : std::pair{0.22, 0.046};
  const TemplateRef 安装更新软件位置 = tpl(kPlaceholder, install);
  // Whatever else is in front (a permission dialog, another app) is not ours
  // to touch at that place.
  const std::string front = 移动端->front_app();
  if (is_installer(front)) {
    Tool->touch_record_pos(安装更新软件位置, "安卓.安装更新软件");
  } else {
    TimeECHO(fmt::format("前台是[{}], 不是安卓安装器, 不点击安装位置", front.empty() ? "未知" : front));
  }
  tapforge::sleep(30);
  APPOB->重启APP();
}

void tiyanfu::login_prompts() {
  登录元素 = login_elements();
  auto [found, list] = Tool->存在任一张图(登录元素, "体验服.登录元素");
  登录元素 = list;
  if (!found) return;
  TimeECHO("检测到登录协议");
  tapforge::touchfile(重新登录FILE);
  // At most kAfterLoginPrompt seconds of the run remain; a nearer end stays.
  double& start = Tool->timedict[kDeadline];
  start = std::min(start, tapforge::now() - timelimit + kAfterLoginPrompt);
}

bool tiyanfu::start_button() {
  const ClientImages img;
  Tool->press(img.登录界面开始游戏图标, "登录界面开始游戏图标", false, "强制登录界面开始游戏图标");
  tapforge::sleep(10);
  if (!Tool->existsTHENtouch(img.登录界面开始游戏图标, "登录界面开始游戏图标")) return true;
  TimeECHO("还存在开始游戏，有可能体验服正在更新");
  return false;
}

void tiyanfu::close_pop_ups() {
  const ClientImages img;
  Tool->LoopTouch(img.关闭按钮, "关闭按钮", 5);
  for (int round = 0; round < 3; ++round) {
    for (const auto& pos : kClosePos) {
      for (int i = 0; i < 2; ++i) {
        Tool->touch_record_pos(pos, {960, 540}, "强制关闭按钮");
        tapforge::sleep(1);
      }
    }
  }
  Tool->LoopTouch(img.返回图标, "返回图标", 3);
}

bool tiyanfu::lobby() {
  const ClientImages img;
  auto [found, list] = Tool->存在任一张图({img.大厅对战图标}, "体验服.大厅元素");
  if (found) return true;
  // The avatar opens the personal centre, which only the lobby leads to.
  Tool->touch_record_pos(img.位置大厅个人, "位置大厅个人");
  return Tool->exists(img.个人中心界面).has_value();
}

}  // namespace kelvane
