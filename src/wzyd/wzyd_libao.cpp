#include "wzyd_libao.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "files.h"
#include "image_files.h"
#include "log.h"
#include "meetings.h"
#include "opstack.h"
#include "program_files.h"
#include "settings.h"
#include "timers.h"

namespace kelvane {

using tapforge::fun_name;
using tapforge::Settings;
using tapforge::TimeECHO;
using tapforge::TimeErr;

namespace {

constexpr std::pair<int, int> kPortrait{540, 960};
constexpr const char* kLoginRetestTimer = "检测营地登录";
constexpr double kLoginRetest = 28800;

std::string resolution_text(std::pair<int, int> r) { return fmt::format("({}, {})", r.first, r.second); }

TemplateRef tpl(const char* file, std::pair<double, double> pos, double threshold = 0.7) {
  return tapforge::make_template(file, pos, kPortrait, threshold);
}

}  // namespace

wzyd_libao::wzyd_libao() { construct(); }

wzyd_libao::wzyd_libao(std::unique_ptr<tapforge::deviceOB> device) : 移动端(std::move(device)) { construct(); }

wzyd_libao::~wzyd_libao() = default;

void wzyd_libao::construct() {
  // 1.
  const std::string pad(8, ' ');
  TimeECHO("\n" + pad + "营地的领额外战令经验功能也被官方下线了, \n" + pad +
           "现在营地的唯一有价值的功能就是用体验币换皮肤碎片了，\n" + pad +
           "后续营地增加皮肤碎片的礼包，再考虑继续维护wzyd");

  // 2. The shipped images come after the user's folders, each folder once.
  std::vector<std::string> dirs;
  Settings::figdirs.push_back(assets_dir());
  for (const auto& d : Settings::figdirs)
    if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
  Settings::figdirs = dirs;
  report_missing_program_images("kelvane-wzyd");

  // 3.
  mynode = Settings::mynode;
  totalnode = Settings::totalnode;
  LINK = Settings::link();
  if (!移动端) 移动端 = std::make_unique<tapforge::deviceOB>(mynode, totalnode, LINK);
  设备类型 = 移动端->设备类型;
  const auto [w, h] = 移动端->resolution;
  dictfile = fmt::format("{}.var_dict_{}.wzyd.yaml", 设备类型, mynode);
  const std::string preset =
      tapforge::path_join(assets_dir(), fmt::format("{}.{}.dict.yaml", std::max(w, h), std::min(w, h)));
  const bool first_run = !tapforge::file_exists(dictfile) && tapforge::file_exists(preset);
  Tool = std::make_unique<tapforge::OxWheel>(dictfile, mynode, totalnode, 移动端.get());
  if (first_run) Tool->load_preset(preset, 移动端->resolution);

  // 4.
  if (std::max(w, h) != 960)
    TimeECHO(fmt::format("\n\n⚠️ 警告: 当前分辨率为 {} , 部分图片识别可能不准确, 推荐使用 540x960 分辨率\n\n",
                         resolution_text(移动端->resolution)));

  // 5.
  prefix = fmt::format("WZYD.{}", mynode);
  IOS = 设备类型.find("ios") != std::string::npos;
  // On iOS the companion's package is the game's own.
  APPID = IOS ? "com.tencent.smoba" : "com.tencent.gamehelper.smoba";
  APPOB = std::make_unique<tapforge::appOB>(APPID, false, 移动端.get());
  营地初始化FILE = prefix + ".初始化.txt";
  营地需要登录FILE = prefix + ".需要登录.txt";
  make_templates();

  // 6.
  make_ui_driver();
  uisupport = false;
  初始化成功 = false;
}

void wzyd_libao::make_templates() {
  每日福利图标 = IOS ? tapforge::make_template("tpl1700272452555.png", {-0.198, -0.002}, {640, 1136})
                     : tpl("tpl1699872219891.png", {-0.198, -0.026});
  一键领取按钮 = tpl("tpl1706338731419.png", {0.328, -0.365});
  圈子入口 = tpl("tpl1717046076553.png", {-0.098, -0.798});
  推荐入口 = tpl("tpl1717046009399.png", {-0.244, -0.789}, 0.9);
  放映入口 = tpl("tpl1759999486444.png", {0.004, 0.82});
  游戏入口 = tpl("tpl1704381547456.png", {0.187, 0.82});
  个人入口 = tpl("tpl1699872206513.png", {0.364, 0.82});
  圈子界面 = tpl("tpl1717047527808.png", {-0.254, -0.809});
  营地大厅元素 = {推荐入口};
  营地登录元素 = {tpl("tpl1708393355383.png", {-0.004, 0.524}), tpl("tpl1708393749272.png", {-0.002, 0.519})};
  // The tasks' own lists, kept here so that each pass tries first what it found last.
  资讯入口图标 = {tpl("tpl1724584561119.png", {-0.419, -0.433}), tpl("tpl1724681918901.png", {-0.115, -0.213})};
  点赞图标 = {tpl("tpl1717046512030.png", {0.424, 0.02}), tpl("tpl1724681888775.png", {0.417, -0.243})};
  评论区 = tpl("tpl1723599264627.png", {0.115, 0.717});
  营地圈子 = {tpl("tpl1717046264179.png", {-0.178, -0.511}), tpl("tpl1724585182506.png", {0.02, -0.474}),
              tpl("tpl1724585186597.png", {0.22, -0.476})};
}

void wzyd_libao::make_ui_driver() {
  std::string why;
  if (!IOS) UI = tapforge::make_ui_driver(移动端.get(), &why);
  if (UI) {
    TimeECHO("已创建UI层次驱动, 营地任务将优先使用UI层次识别");
    TimeECHO(fmt::format("如需关闭, 在{}中写入 self.uisupport=False", 营地初始化FILE));
    return;
  }
  TimeECHO(fmt::format("无法使用UI层次识别({}), 营地任务使用图片识别", IOS ? "iOS设备" : why));
  TimeECHO("UI层次识别需要安卓设备并通过ADB连接(设备须能执行 uiautomator dump), 请开启USB调试并确认 adb devices 能看到设备");
}

void wzyd_libao::attributes(tapforge::AttributeTable* t) {
  t->add("礼包功能_营地币换碎片", &礼包功能_营地币换碎片);
  t->add("礼包功能_体验币换碎片", &礼包功能_体验币换碎片);
  t->add("uisupport", &uisupport);
  t->add("内置循环", &内置循环);
  t->add_hour_window("对战时间", &对战时间);
}

bool wzyd_libao::ui_mode() {
  if (!uisupport) return false;
  if (UI) return true;
  if (!told_no_driver_) {
    told_no_driver_ = true;
    TimeErr("self.uisupport=True, 但本设备没有UI层次驱动, 营地任务改用图片识别");
  }
  return false;
}

bool wzyd_libao::ui_query(const std::vector<std::string>& keys, bool by_id, bool touch) {
  if (!UI) return false;
  const tapforge::UiDump dump = UI->dump();
  for (const auto& key : keys) {
    auto selection = by_id ? dump.by_id(key) : dump.by_text(key);
    if (selection.empty()) continue;
    if (!touch) {
      TimeECHO(fmt::format("{}:找到[{}]", fun_name(2), key));
      return true;
    }
    if (!UI->click(selection)) return false;
    TimeECHO(fmt::format("{}:点击[{}]", fun_name(2), key));
    tapforge::sleep(0.1);
    return true;
  }
  return false;
}

bool wzyd_libao::ui_exit_text(const std::vector<std::string>& t) { return ui_query(t, false, false); }
bool wzyd_libao::ui_exit_id(const std::vector<std::string>& t) { return ui_query(t, true, false); }
bool wzyd_libao::ui_exit_text_then_touch(const std::vector<std::string>& t) { return ui_query(t, false, true); }
bool wzyd_libao::ui_exit_id_then_touch(const std::vector<std::string>& t) { return ui_query(t, true, true); }

bool wzyd_libao::判断账号在线() {
  OP_SCOPE();
  if (ui_mode()) return ui_exit_text({"首页"});
  auto [found, list] = Tool->存在任一张图(营地大厅元素, "营地大厅元素");
  营地大厅元素 = list;
  if (found) return true;
  Tool->touch_record_pos(圈子入口, "圈子入口");
  tapforge::sleep(10);
  if (Tool->exists(圈子界面)) return true;
  TimeECHO("判断账号在线失败,有可能营地有更新或分辨率不对");
  return false;
}

bool wzyd_libao::判断营地登录中() {
  OP_SCOPE();
  if (ui_mode()) {
    return ui_exit_id({"com.tencent.gamehelper.smoba:id/sv_license", "com.tencent.gamehelper.smoba:id/tv_reject",
                       "com.tencent.gamehelper.smoba:id/tv_agree"}) ||
           ui_exit_text({"获取验证码"});
  }
  auto [found, list] = Tool->存在任一张图(营地登录元素, "营地登录元素");
  营地登录元素 = list;
  return found;
}

bool wzyd_libao::营地初始化(bool 初始化检查) {
  OP_SCOPE();
  const std::string me = fun_name(1);
  // 1.
  if (!APPOB->HaveAPP) {
    TimeECHO(fmt::format("{}:不存在APP{}", me, APPID));
    return false;
  }
  // 2.
  TimeECHO(me + ":营地初始化");
  礼包功能_营地币换碎片 = true;
  礼包功能_体验币换碎片 = true;
  if (tapforge::file_exists(营地初始化FILE)) {
    tapforge::AttributeTable table;
    attributes(&table);
    tapforge::run_command_file(table, 营地初始化FILE);
  }
  // 3.
  if (!移动端->connect_status()) {
    TimeECHO(me + ":营地暂时无法触摸,返回");
    return 初始化检查;
  }
  // 4, 5.
  auto cannot_open = [&] {
    TimeECHO(me + ":营地无法打开,返回");
    APPOB->关闭APP();
    return 初始化检查;
  };
  if (!APPOB->前台APP(2)) return cannot_open();
  tapforge::sleep(20);
  // 6.
  if (!判断账号在线()) {
    TimeECHO(me + ":无法确定营地是否在线,再次尝试");
    APPOB->关闭APP();
    if (!APPOB->前台APP(2)) return cannot_open();
    if (判断营地登录中()) {
      TimeECHO(me + ":检测到营地登录界面,需要重新登录营地");
      tapforge::touchfile(营地需要登录FILE);
      // The marker is tested again eight hours after it was written.
      Tool->timelimit(kLoginRetestTimer, kLoginRetest, true);
      APPOB->关闭APP();
      return false;
    }
  }
  // 7.
  if (初始化检查) {
    tapforge::removefile(营地需要登录FILE);
    tapforge::removefile("重新登录营地战令.txt");
    初始化成功 = true;
  }
  return true;
}

bool wzyd_libao::run() { return RUN(); }

bool wzyd_libao::RUN() {
  OP_SCOPE();
  const std::string me = fun_name(1);
  const bool first = first_pass_;
  first_pass_ = false;
  // 1. The companion app is upright.
  auto& res = 移动端->resolution;
  if (res.first > res.second) {
    TimeECHO("=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>");
    TimeECHO(fmt::format("⚠️ 警告: 分辨率 ({}, {}) 不符合 (宽, 高) 格式，正在修正...", res.first, res.second));
    res = {res.second, res.first};
    TimeECHO("<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=");
  }
  // 2.
  if (!APPOB->HaveAPP) {
    TimeECHO(fmt::format("{}:不存在APP{}", me, APPID));
    return false;
  }
  // 3. Later passes of this runner stop at the marker until its re-test:
  // testing again each pass would reopen the app every time.
  if (!初始化成功 && (first || !tapforge::file_exists(营地需要登录FILE))) {
    初始化成功 = 营地初始化(true);
    if (!初始化成功) {
      TimeECHO("营地初始化失败");
      APPOB->关闭APP();
      return false;
    }
  }
  // 4.
  tapforge::removefile(Tool->独立同步文件());
  // 5, 6.
  if (tapforge::file_exists(营地需要登录FILE) && Tool->timelimit(kLoginRetestTimer, kLoginRetest)) {
    TimeECHO(fmt::format("存在[{}],重新检测登录状态", 营地需要登录FILE));
    tapforge::removefile(营地需要登录FILE);
    初始化成功 = 营地初始化(true);
  }
  if (tapforge::file_exists(营地需要登录FILE)) {
    TimeECHO(fmt::format("检测到{}, 不领取礼包", 营地需要登录FILE));
    return false;
  }
  // 7. The results are not used: a task that fails leaves the next to try.
  // The positions a task learned are saved as soon as it ends, so that a pass
  // cut short keeps those of the tasks before.
  auto task = [this](Retry t) {
    (this->*t)(1);
    Tool->save_dict();
  };
  const bool test_server = !IOS && 礼包功能_体验币换碎片;
  if (test_server) task(&wzyd_libao::体验服礼物);
  task(&wzyd_libao::营地任务_浏览资讯);
  task(&wzyd_libao::营地任务_观看赛事);
  task(&wzyd_libao::营地任务_圈子签到);
  task(&wzyd_libao::每日签到任务);
  if (礼包功能_营地币换碎片) task(&wzyd_libao::营地币兑换碎片);
  if (!IOS && 礼包功能_体验币换碎片) task(&wzyd_libao::体验服礼物);
  // 8.
  APPOB->关闭APP();
  return true;
}

void wzyd_libao::end() {
  // An app that is not there needs no closing (and its stop would fail, said).
  if (APPOB->HaveAPP) APPOB->关闭APP();
  移动端->关闭设备();
}

void wzyd_libao::STOP() {
  APPOB->关闭APP();
  tapforge::sleep(5);
}

void wzyd_libao::day_loop_turn() {
  const double start = 对战时间.size() == 2 ? 对战时间[0] : 0.1;
  const double end = 对战时间.size() == 2 ? 对战时间[1] : 23.9;
  // The wait covers the part of a minute too (a wait of whole minutes would
  // leave the window a few seconds away and the next turn would restart the
  // device again for them); a window under a second away counts as open.
  const double seconds = tapforge::hour_in_span(start, end) * 3600;
  if (seconds >= 1) {
    TimeECHO(fmt::format("剩余{}分钟进入新的一天", static_cast<int>(seconds / 60)));
    APPOB->关闭APP();
    移动端->重启重连设备(std::ceil(seconds));
    return;
  }
  TimeECHO("==========");
  const double began = tapforge::now();
  const bool ran = RUN();
  const double took = tapforge::now() - began;
  // A pass that did nothing (the marker, the app missing) or that every task
  // left at once (a pending sync request nothing here removes) would be
  // followed at once by the same pass.
  if (!ran) {
    TimeECHO(fmt::format("本轮没有领取营地礼包, {:.0f}秒后再试", kIdlePause));
  } else if (took < kQuickPass) {
    TimeECHO(fmt::format("本轮营地任务{:.0f}秒就结束了(可能存在同步文件), {:.0f}秒后再试", took, kIdlePause));
  } else {
    return;
  }
  tapforge::sleep(kIdlePause);
}

void wzyd_libao::looprun(int) {
  for (;;) day_loop_turn();
}

}  // namespace kelvane
