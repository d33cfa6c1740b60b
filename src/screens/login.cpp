// Game login: from a freshly started game (update notice, agreements, the
// login screen) to the lobby. Every path answers true; the caller learns the
// outcome from the run-status guard and the screen state. Each attempt calls
// the next with its counter and the "login screen seen" flag, within a time
// limit and a step bound counted from attempt 0.
#include <fmt/format.h>

#include "clock.h"
#include "figure.h"
#include "files.h"
#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::fun_name;
using tapforge::make_template;
using tapforge::TimeECHO;
using tapforge::TimeErr;

namespace {

// Login's own images; made once per process.
struct LoginImages {
  TemplateRef 更新公告 = make_template("tpl1692946575591.png", {0.103, -0.235}, {960, 540}, 0.9);
  TemplateRef 关闭更新_更新中 = make_template("tpl1693446444598.png", {0.431, -0.203}, {960, 540}, 0.9);
  TemplateRef 关闭更新 = make_template("tpl1693446444598.png", {0.428, -0.205}, {960, 540}, 0.9);
  TemplateRef 更新图标 = make_template("tpl1723551024328.png", {0.059, 0.199});
  TemplateRef 金色确定 = make_template("tpl1692946738054.png", {-0.002, 0.116}, {960, 540}, 0.9);
  TemplateRef 更新完成 = make_template("tpl1692946702006.png", {-0.009, -0.014}, {960, 540}, 0.9);
  TemplateRef 下载资源 = make_template("tpl1692952266315.png", {-0.411, 0.266}, {960, 540}, 0.9);
  TemplateRef 用户协议和隐私政策 = make_template("tpl1735018819008.png", {0.004, -0.135});
  TemplateRef 同意协议 = make_template("tpl1735018827666.png", {0.061, 0.078});
  TemplateRef 权限列表 = make_template("tpl1735019011072.png", {-0.005, -0.158});
  TemplateRef 确定权限 = make_template("tpl1735019018575.png", {-0.005, 0.093});
  TemplateRef 游戏许可和隐私保护协议 = make_template("tpl1692946837840.png", {-0.092, -0.166}, {960, 540}, 0.9);
  TemplateRef 同意游戏 = make_template("tpl1692946883784.png", {0.092, 0.145}, {960, 540}, 0.9);
  TemplateRef 家长模式 = make_template("tpl1692951324205.png", {0.005, -0.145});
  TemplateRef 关闭家长模式 = make_template("tpl1692951358456.png", {0.351, -0.175});
  TemplateRef 今日不再弹出 = make_template("tpl1693272038809.png", {0.38, 0.215}, {960, 540}, 0.9);
  TemplateRef 取消 = make_template("tpl1697785803856.png", {-0.099, 0.115});
};

const LoginImages& images() {
  static const LoginImages made;
  return made;
}

// The game is updating: close the notice, press update, confirm the end.
// At most 30 passes of a minute or more each.
void update_loop(vexa_task& t, const LoginImages& img) {
  auto& tool = *t.Tool;
  for (int i = 0; i < 30; ++i) {
    // A probe every five minutes: a device that no longer takes touches
    // would keep the loop busy for half an hour for nothing.
    if (tool.timelimit("登录游戏>更新公告", 300) && !tool.touch({1, 1})) {
      t.创建同步文件("登录游戏>更新公告: 无法触摸屏幕");
      return;
    }
    TimeECHO(fmt::format("更新中{}", i));
    if (tool.existsTHENtouch(img.关闭更新_更新中, "关闭更新")) {
      tapforge::sleep(10);
      if (tool.existsTHENtouch(img.更新图标, "登录更新图标")) {
        tapforge::sleep(180);
        t.重启APP_acce();
        return;
      }
      tool.touch_record_pos(img.更新图标, "更新图标");
    } else {
      tool.touch_record_pos(img.关闭更新_更新中, "位置.关闭更新");
    }
    if (tool.exists(t.图片->登录界面开始游戏图标)) {
      TimeECHO("检测到登录按钮. 更新完成");
      return;
    }
    if (tool.exists(img.更新完成)) {
      TimeECHO("更新完成");
      tool.press(img.金色确定, "登录金色确定", false, "金色确定");
      tapforge::sleep(60);
      return;
    }
    if (!tool.exists(img.更新公告)) {
      TimeECHO("找不到更新公告.break");
      return;
    }
    if (tool.exists(img.下载资源)) TimeECHO("正在下载资源包");
    tapforge::sleep(60);
    t.点击确定按钮();
  }
}

// An agreement: when it shows, say so and press its button at the remembered
// place; then press the button wherever it shows now. True when either saw it.
bool agree(vexa_task& t, const TemplateRef& agreement, const TemplateRef& button, const std::string& log,
           const std::string& key) {
  auto& tool = *t.Tool;
  bool seen = false;
  if (tool.exists(agreement)) {
    TimeECHO(fun_name(1) + log);
    seen = true;
    tool.existsTHENtouch(button, key, true);
  }
  if (tool.existsTHENtouch(button, key)) seen = true;
  return seen;
}

}  // namespace

bool vexa_task::登录游戏(int times, bool 检测到登录界面) {
  OP_SCOPE();
  const LoginImages& img = images();
  auto& tool = *Tool;
  const std::string me = fun_name(1);
  auto next = [&](bool flag) { return 登录游戏(times, flag); };
  auto gate = [&] { return APPOB->前台APP(2); };

  更新界面记录("未知");
  // A login started afresh finds out itself whether the account still needs
  // a login by hand (step 13 writes the file again); otherwise the file would
  // stop every later login at the guard until the next day.
  if (times == 0) tapforge::removefile(重新登录FILE);
  if (!check_run_status()) return true;
  if (tool.timelimit("账号在线", 7200)) {
    TimeECHO("两小时进不去, 可能是游戏账号退出了, 或者代码不适配了(可以尝试下载最新的代码、"
             "手动进入大厅或者房间后再启动本程序)");
    tapforge::touchfile(重新登录FILE, "两小时进不去");
    return true;
  }
  if (set_timelimit(times, times == 0, 1200, 10, true)) {
    创建同步文件("登录游戏超时退出");
    移动端->重启重连设备(10);
    return true;
  }
  ++times;
  TimeECHO(fun_name(2) + fmt::format(">登录游戏{}", times));
  if (times > 1 && !检测到登录界面) TimeErr(fmt::format("登录游戏:{}次没有检测到登录界面", times));

  const std::string start_key = me + ".登录界面开始游戏图标";
  if (times % 4 == 3) {
    TimeErr(fmt::format("登录游戏:{}次登录失败,重启设备", times));
    移动端->重启重连设备(10);
    if (!gate()) return next(false);
    tool.touch_record_pos(图片->登录界面开始游戏图标, start_key);
    检测到登录界面 = true;
  }
  if (times == 1 && !tool.touch({1, 1})) {
    创建同步文件("登录游戏: 无法触摸屏幕");
    return true;
  }
  if (!gate()) return next(false);

  // Game update.
  tool.timelimit("登录游戏>更新公告", 300, true);
  if (tool.exists(img.更新公告)) {
    检测到登录界面 = false;
    update_loop(*this, img);
  }

  // Agreements.
  if (agree(*this, img.用户协议和隐私政策, img.同意协议, ".用户协议和隐私政策", "同意协议")) 检测到登录界面 = true;
  if (agree(*this, img.权限列表, img.确定权限, ".确定权限列表", "确定权限")) 检测到登录界面 = true;
  tool.existsTHENtouch(img.关闭更新, "关闭更新");
  if (agree(*this, img.游戏许可和隐私保护协议, img.同意游戏, ".游戏许可和隐私保护协议", "同意游戏"))
    检测到登录界面 = true;
  if (!gate()) return next(false);

  // The account has to log in by hand: nothing here can help.
  auto [relogin, reordered] = tool.存在任一张图(图片->账号重新登录元素, "账号重新登录元素");
  图片->账号重新登录元素 = reordered;
  if (relogin) {
    tapforge::touchfile(重新登录FILE, "需要重新登录");
    创建同步文件("需要重新登录");
    return true;
  }

  if (tool.exists(img.家长模式)) {
    tool.existsTHENtouch(img.关闭家长模式, "关闭家长模式");
    tapforge::sleep(5);
  }
  if (tool.exists(图片->登录界面年龄提示)) {
    检测到登录界面 = true;
    tool.touch_record_pos(图片->登录界面开始游戏图标, start_key);
    tapforge::sleep(10);
    大厅的异常画面处理();
    if (大厅严格判断()) return true;
  }
  if (!gate()) return next(false);

  if (tool.existsTHENtouch(图片->登录界面开始游戏图标, "登录界面.开始游戏")) {
    检测到登录界面 = true;
    tapforge::sleep(10);
    if (!APPOB->前台APP(0)) return next(false);
    大厅的异常画面处理();
    if (大厅严格判断()) return true;
  } else {
    // "登录游戏.屏幕中心": the pixel (1, 1), as the touch probes touch. The
    // corner holds no button, where the centre would accept whatever dialog
    // is centred there.
    tool.touch({1, 1});
    tapforge::sleep(10);
  }
  if (!gate()) return next(false);
  // Nothing of the login screen showed: another attempt, without the pop-up
  // handling, which would only touch an unknown screen.
  if (times > 1 && !检测到登录界面) return next(false);

  if (健康系统_常用命令()) return true;
  大厅的异常画面处理();
  if (大厅严格判断()) return true;
  进入大厅时遇到的复杂的关闭按钮();
  if (tool.exists(img.今日不再弹出)) {
    TimeECHO("今日不再弹出仍在");
    tool.existsTHENtouch(img.取消, "取消按钮");
    进入大厅时遇到的复杂的关闭按钮();
  }
  大厅的异常画面处理();
  if (大厅严格判断()) return true;
  return next(检测到登录界面);
}

}  // namespace kelvane
