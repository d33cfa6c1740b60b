// The companion's tasks on the welfare pages and the test-server page: the
// daily check-in, companion coins for fragments, test-server coins for
// fragments.
#include <fmt/format.h>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "opstack.h"
#include "wzyd_libao.h"

namespace kelvane {

using tapforge::fun_name;
using tapforge::TimeECHO;

namespace {

constexpr std::pair<int, int> kPortrait{540, 960};

const wzyd_libao::TaskStart kCheckIn{"营地每日签到", 5, "营地每日签到", "营地每日签到"};
const wzyd_libao::TaskStart kCoins{"营地币兑换碎片", 5, "营地币兑换碎片", "营地币兑换碎片", "20251020 停止维护"};
const wzyd_libao::TaskStart kTestServer{"体验服礼物", 10, "体验币", "体验服礼物"};

TemplateRef tpl(const char* file, std::pair<double, double> pos, double threshold = 0.7, int target_pos = 5,
                bool rgb = false) {
  return tapforge::make_template(file, pos, kPortrait, threshold, target_pos, rgb);
}

}  // namespace

bool wzyd_libao::open_welfare(const char* personal_fallback_key) {
  const bool ui = ui_mode();
  if (ui)
    ui_exit_text_then_touch({"我"});  // a miss is passed over
  else
    Tool->press(个人入口, "个人入口", false, personal_fallback_key);
  tapforge::sleep(10);
  if (ui) return ui_exit_text_then_touch({"每日福利"});
  return Tool->existsTHENtouch(每日福利图标, "WZYD每日福利");
}

std::optional<bool> wzyd_libao::每日签到任务(int times) {
  OP_SCOPE();
  std::optional<bool> result;
  if (!start_b(kCheckIn, times, &wzyd_libao::每日签到任务, &result)) return result;
  if (!open_welfare("WZYD个人界面")) return 每日签到任务(times);
  tapforge::sleep(5);
  Tool->existsTHENtouch(一键领取按钮, "一键领取按钮");
  tapforge::sleep(5);
  Tool->touch_record_pos({0.0, 0.77}, kPortrait, "立即领取");
  const TemplateRef 签到入口 = tpl("tpl1706339365291.png", {-0.011, -0.185}, 0.7, 6);
  const TemplateRef 签到按钮 = tpl("tpl1706339420536.png", {0.106, -0.128});
  // Check-in buttons that keep coming are taken one attempt each.
  if (Tool->existsTHENtouch(签到入口, "营地签到入口")) {
    tapforge::sleep(10);
    if (Tool->existsTHENtouch(签到按钮, "营地签到按钮")) return 每日签到任务(times);
  }
  return true;
}

std::optional<bool> wzyd_libao::营地币兑换碎片(int times) {
  OP_SCOPE();
  std::optional<bool> result;
  if (!start_b(kCoins, times, &wzyd_libao::营地币兑换碎片, &result)) return result;
  const std::string me = fun_name(1);
  if (!open_welfare("个人入口")) return 营地币兑换碎片(times);
  if (!Tool->existsTHENtouch(tpl("tpl1706338003287.png", {0.389, 0.524}), "营地币兑换")) return 营地币兑换碎片(times);
  const TemplateRef 兑换页面 = tpl("tpl1699873075417.png", {0.437, 0.167});
  std::optional<tapforge::Pixel> page;
  for (int i = 0; i < 10 && !page; ++i) {
    tapforge::sleep(5);
    page = Tool->exists(兑换页面);
    if (!page) TimeECHO(fmt::format("{}:寻找兑换页面中{}", me, i));
  }
  if (!page) {
    TimeECHO(me + ":没进入营地币兑换页面");
    return 营地币兑换碎片(times);
  }
  Tool->swipe(*page, {0, -0.5});
  const TemplateRef 碎片奖励 = tpl("tpl1699873407201.png", {0.009, 0.667});
  std::optional<tapforge::Pixel> reward;
  for (int i = 0; i < 5 && !reward; ++i) {
    tapforge::sleep(1);
    reward = Tool->exists(碎片奖励);
    if (reward) break;
    TimeECHO(fmt::format("寻找营地币换碎片中{}", i));
    Tool->swipe(*page, {0, -0.25});
  }
  if (!reward) {
    TimeECHO(me + ":没找到营地币");
    return 营地币兑换碎片(times);
  }
  Tool->touch(*reward);
  tapforge::sleep(10);
  Tool->touch_record_pos({0.0, 0.77}, kPortrait, "立即领取");
  return std::nullopt;
}

std::optional<bool> wzyd_libao::体验服礼物(int times) {
  OP_SCOPE();
  std::optional<bool> result;
  if (!start_a(kTestServer, times, &wzyd_libao::体验服礼物, &result)) return result;
  const std::string me = fun_name(1);
  const bool ui = ui_mode();
  // 1. The game tab.
  if (ui) {
    if (!ui_exit_text_then_touch({"游戏"})) return 体验服礼物(times);
  } else {
    Tool->press(游戏入口, "游戏入口");
  }
  tapforge::sleep(5);
  // 2. The test server's page.
  const TemplateRef 体验服标识 = tpl("tpl1704381586249.png", {-0.293, -0.026});
  const TemplateRef 体验服大头 = tpl("tpl1704381887267.png", {-0.42, -0.787});
  bool there = false;
  for (int pass = 0; pass < 5 && !there; ++pass) {
    there = Tool->exists(体验服标识).has_value();
    if (!there) Tool->existsTHENtouch(体验服大头, "体验服大头图标");
  }
  if (!there) {
    TimeECHO("没有找到体验服入口,有可能营地有更新");
    return 体验服礼物(times);
  }
  // 3, 4. Its reward exchange, a web page that takes its time.
  Tool->press(tpl("tpl1704381904053.png", {-0.208, -0.023}), "体验服奖励兑换图标");
  tapforge::sleep(5);
  const TemplateRef 进入中 = tpl("tpl1725004412475.png", {-0.004, -0.776});
  const TemplateRef 兑换网页 = tpl("tpl1704381965060.png", {0.243, -0.496}, 0.7, 7, true);
  for (int pass = 0; pass < 10; ++pass) {
    if (Tool->exists(进入中)) {
      TimeECHO("正在进入体验服中....");
      tapforge::sleep(9);
    } else {
      tapforge::sleep(5);
    }
    if (ui ? ui_exit_text({"奖励兑换"}) : Tool->exists(兑换网页).has_value()) break;
  }
  // 5.
  auto open = [&] { return ui ? ui_exit_text_then_touch({"奖励兑换"}) : Tool->existsTHENtouch(兑换网页, "奖励兑换网页图标"); };
  if (!open()) {
    tapforge::sleep(20);
    if (!open()) return 体验服礼物(times);
  }
  // 6. The test-server account must log in again: the user's to do.
  if (Tool->existsTHENtouch(tpl("tpl1702610976931.png", {0.0, 0.033}), "重新登录")) {
    tapforge::touchfile("重新登录体验服.txt");
    return std::nullopt;
  }
  // 7-9.
  const TemplateRef 奖励页面 = tpl("tpl1704522893096.png", {0.239, 0.317});
  std::optional<tapforge::Pixel> page;
  for (int i = 0; i < 10 && !page; ++i) {
    tapforge::sleep(5);
    page = Tool->exists(奖励页面);
    if (!page) TimeECHO(fmt::format("寻找奖励兑换页面中{}", i));
  }
  if (!page) {
    TimeECHO(me + ":没进入奖励兑换页面");
    return 体验服礼物(times);
  }
  Tool->swipe(*page, {0, -0.5});
  const TemplateRef 碎片奖励 = tpl("tpl1699874679212.png", {-0.233, 0.172}, 0.9);
  std::optional<tapforge::Pixel> reward;
  for (int i = 0; i < 20 && !reward; ++i) {
    tapforge::sleep(1);
    reward = Tool->exists(碎片奖励);
    if (reward) break;
    TimeECHO(fmt::format("寻找碎片奖励中{}", i));
    Tool->swipe(*page, {0, -0.5});
  }
  if (!reward) {
    TimeECHO("没找到体验币");
    return 体验服礼物(times);
  }
  // 10.
  Tool->touch(*reward);
  if (Tool->exists(tpl("tpl1699874950410.png", {-0.002, -0.006})))
    TimeECHO(me + ":成功领取");
  else
    TimeECHO(me + ":领取过了/体验币不够");
  return std::nullopt;
}

}  // namespace kelvane
