// The rewards of the lobby's pages: the team shop, the memory album, the
// shop's free gift, the event, wish, spirit-treasure and battle-pass pages.
// Each goes in from the lobby, touches its page's templates or recorded
// positions, and backs out; a missing page element retries only where the
// page cannot do without it, within the routine's own attempt bound.
#include <fmt/format.h>

#include <array>

#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "reward_entry.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::fun_name;
using tapforge::TimeECHO;

namespace {

struct LobbyRewardImages {
  TemplateRef 战队入口 = reward_image("tpl1700403158264.png", 0.067, 0.241);
  TemplateRef 战队赛已阅 = reward_image("tpl1731496049726.png", -0.001, 0.231);
  TemplateRef 展开战队 = reward_image("tpl1700403166845.png", 0.306, 0.228);
  TemplateRef 战队商店 = reward_image("tpl1700403174640.png", 0.079, 0.236);
  TemplateRef 英雄碎片 = reward_image("tpl1700403186636.png", 0.158, -0.075, 8);
  TemplateRef 领取 = reward_image("tpl1700403207652.png", 0.092, 0.142);
  TemplateRef 确定 = reward_image("tpl1700403218837.png", 0.098, 0.117);
  TemplateRef 商城入口 = reward_image("tpl1705069544018.png", 0.465, -0.173);
  TemplateRef 促销入口 = reward_image("tpl1719455432184.png", -0.436, 0.075);
  TemplateRef 免费图标 = reward_image("tpl1719455279197.png", -0.119, -0.25);
  TemplateRef 免费领取 = reward_image("tpl1719455299372.png", 0.04, 0.105, 8);
  TemplateRef 蓝色确定 = reward_image("tpl1694441190629.png", 0.0, 0.165);
};

const LobbyRewardImages& images() {
  static const LobbyRewardImages i;
  return i;
}

// The shop screen's templates; searches write the reordered list back, so
// the one last found is tried first.
TemplateList& shop_screen() {
  static TemplateList list = {images().免费图标, reward_image("tpl1719455683640.png", -0.368, -0.25),
                              reward_image("tpl1719455836014.png", -0.458, 0.19)};
  return list;
}

// The page routines' back check: false when the back arrow is missing and
// the attempt (already raised) may still retry; the third goes on regardless.
bool back_shows_or_last_try(vexa_task& t, int times) {
  if (t.Tool->exists(back_template())) return true;
  TimeECHO(fmt::format("[{}]: 找不到返回按钮, 可能进入错误界面或者代码需要更新了", fun_name(1)));
  return times >= 3;
}

// The event and wish pages, alike but for the lobby position: the page, its
// pop-ups, the back check, then the left column of tabs (y = 0.20, 0.13, ...
// -0.08). Called from the routine, whose frame names the bound and the lines.
bool event_page(vexa_task& t, int times, const TemplateRef& entry, const char* key,
                bool (vexa_task::*retry)(int)) {
  if (!reward_entry(t, times, 300, 10)) return true;
  ++times;
  t.Tool->touch_record_pos(entry, key);
  tapforge::sleep(10);
  t.点击关闭按钮();
  t.点击确定按钮();
  if (!back_shows_or_last_try(t, times)) return (t.*retry)(times);
  for (int i = 20; i > -14; i -= 7) {
    t.Tool->touch_record_pos({-0.4, i / 100.0}, {960, 540}, fmt::format("左侧-({})", i));
    tapforge::sleep(1);
  }
  t.Tool->LoopTouch(back_template(), "返回");
  return true;
}

}  // namespace

bool vexa_task::战队礼包(int times) {
  OP_SCOPE();
  const LobbyRewardImages& img = images();
  adaptation_notice();
  if (!reward_entry(*this, times, 600, 3)) return true;
  ++times;
  TimeECHO("战队礼包");
  if (!Tool->existsTHENtouch(img.战队入口, "战队")) {
    TimeECHO("找不到战队入口, 尝试强制点击");
    tapforge::sleep(2);
    Tool->touch_record_pos(img.战队入口, "战队");
  }
  tapforge::sleep(10);
  Tool->existsTHENtouch(img.战队赛已阅, "战队赛已阅");
  tapforge::sleep(10);
  if (!Tool->existsTHENtouch(img.展开战队, "展开战队")) {
    TimeECHO("找不到展开战队, 可能没有加战队或者识别错误");
    return 战队礼包(times);
  }
  tapforge::sleep(10);
  if (!Tool->existsTHENtouch(img.战队商店, "战队商店")) {
    TimeECHO("找不到战队商店, 计算坐标");
    Tool->touch_record_pos(img.战队商店, "战队商店");
  }
  tapforge::sleep(10);
  if (Tool->existsTHENtouch(img.英雄碎片, "英雄碎片")) {
    tapforge::sleep(10);
    if (Tool->existsTHENtouch(img.领取, "领取")) tapforge::sleep(10);
    if (Tool->existsTHENtouch(img.确定, "确定")) tapforge::sleep(10);
  }
  Tool->LoopTouch(back_template(), "返回");
  return true;
}

bool vexa_task::回忆礼册S41(int times) {
  OP_SCOPE();
  if (!reward_entry(*this, times, 600, 10)) return true;
  ++times;
  if (分辨率16v9) {
    Tool->touch_record_pos(图片->大厅回忆礼册, "大厅回忆礼册");
  } else {
    if (times > 4) Tool->var_dict.erase("大厅回忆礼册");
    if (!Tool->existsTHENtouch(图片->大厅回忆礼册, "大厅回忆礼册", false)) return 回忆礼册S41(times);
  }
  tapforge::sleep(10);
  const auto [w, h] = 移动端->resolution;
  Tool->touch_record_pos({0.49, 0.5 * h / w - 0.01}, 移动端->resolution, "回忆礼册右下角跳过");
  tapforge::sleep(10);
  auto [found, elements] = Tool->存在任一张图(图片->礼册界面元素, "礼册.礼册界面元素");
  图片->礼册界面元素 = elements;
  if (!found) {
    TimeECHO("礼册: 或许进入错误界面或者礼册更新了");
    if (times < 3) return 回忆礼册S41(times);
    Tool->existsTHENtouch(图片->礼册领取礼包, "礼册领取礼包", false);
  }
  TimeECHO("礼册不领取,下次进入会被动领取, 次月则会发送到邮箱, 因此: 仅进入礼册被动领取昨日奖励即可, "
           "下面的功能没有必要维护");
  constexpr std::array<double, 3> rows = {-0.122, -0.007, 0.108};
  for (int i = 0; i < 20; ++i) {
    Tool->existsTHENtouch(图片->礼册领取礼包, "礼册领取礼包");
    if (分辨率16v9)
      Tool->touch_record_pos({0.421, rows[i % 3]}, {960, 540}, "礼册领取礼包");
    else
      Tool->existsTHENtouch(图片->礼册领取礼包, "礼册领取礼包");
  }
  for (int i = 0; i < 3; ++i) {
    Tool->touch_record_pos(图片->位置左上返回, "回忆礼册S41.强制返回");
    tapforge::sleep(1);
  }
  const std::string key = fun_name(1) + "." + fun_name(2) + "返回按钮";
  auto [back, backs] = Tool->存在任一张图(图片->返回按钮, key);
  图片->返回按钮 = backs;
  if (back) Tool->touch_record_pos(图片->位置左上返回, "回忆礼册S41.强制返回");
  return false;
}

bool vexa_task::商城免费礼包(int times) {
  OP_SCOPE();
  const LobbyRewardImages& img = images();
  adaptation_notice();
  if (!reward_entry(*this, times, 600, 10)) return false;
  ++times;
  TimeECHO(fmt::format("领任务礼包:每日任务{}", times));
  TimeECHO("商城免费礼包");
  if (!Tool->existsTHENtouch(img.商城入口, "商城入口", false)) {
    TimeECHO("无法找到商城入口, 尝试计算坐标");
    Tool->touch_record_pos(img.商城入口, "商城入口");
  }
  tapforge::sleep(30);
  TemplateList& screen = shop_screen();
  bool in_shop = false;
  for (size_t i = 0; i < screen.size() && !in_shop; ++i) {
    Tool->touch_record_pos(img.促销入口, "新促销入口");
    tapforge::sleep(20);
    TimeECHO(fmt::format("检测商城界面中...{}", i));
    auto [found, reordered] = Tool->存在任一张图(screen, "商城界面");
    screen = reordered;
    in_shop = found;
  }
  if (!in_shop) {
    TimeECHO("未检测到商城界面, 重新进入商城");
    Tool->LoopTouch(back_template(), "返回");
    return 商城免费礼包(times);
  }
  Tool->press(img.免费图标, "免费图标", false, "商城.免费图标");
  tapforge::sleep(20);
  Tool->press(img.免费领取, "免费领取", false, "商城.免费领取");
  王者礼包_点击继续();
  tapforge::sleep(10);
  if (Tool->existsTHENtouch(img.蓝色确定, "蓝色确定兑换")) tapforge::sleep(5);
  Tool->LoopTouch(back_template(), "返回");
  return true;
}

bool vexa_task::活动入口(int times) {
  OP_SCOPE();
  return event_page(*this, times, 图片->位置大厅活动, "位置大厅活动", &vexa_task::活动入口);
}

bool vexa_task::祈愿入口(int times) {
  OP_SCOPE();
  return event_page(*this, times, 图片->位置大厅祈愿, "位置大厅祈愿", &vexa_task::祈愿入口);
}

bool vexa_task::灵宝礼包(int times) {
  OP_SCOPE();
  if (!reward_entry(*this, times, 300, 10)) return true;
  ++times;
  Tool->touch_record_pos(图片->位置大厅灵宝, "位置大厅灵宝");
  tapforge::sleep(10);
  if (!back_shows_or_last_try(*this, times)) return 灵宝礼包(times);
  Tool->touch_record_pos(图片->位置灵宝礼包, "位置灵宝礼包");
  tapforge::sleep(5);
  Tool->touch_record_pos(图片->位置灵宝礼包, "位置灵宝礼包");
  tapforge::sleep(5);
  Tool->touch_record_pos(图片->位置灵宝领取, "位置灵宝领取");
  tapforge::sleep(5);
  Tool->touch_record_pos(图片->位置灵宝收下, "位置灵宝收下");
  Tool->touch_record_pos(图片->位置灵宝收下, "位置灵宝收下");
  点击关闭按钮();
  点击确定按钮();
  Tool->LoopTouch(back_template(), "返回");
  return true;
}

bool vexa_task::战令入口(int times) {
  OP_SCOPE();
  if (!reward_entry(*this, times, 300, 10)) return true;
  ++times;
  Tool->touch_record_pos(图片->位置大厅战令, "位置大厅战令");
  tapforge::sleep(10);
  点击关闭按钮();
  点击确定按钮();
  if (!back_shows_or_last_try(*this, times)) return 战令入口(times);
  for (int i = 0; i < 2; ++i) {
    Tool->touch_record_pos(图片->位置战令任务, "位置战令任务");
    tapforge::sleep(5);
  }
  Tool->touch_record_pos(图片->位置战令签到, "位置战令签到1");
  tapforge::sleep(5);
  Tool->touch_record_pos(图片->位置战令签到, "位置战令签到2");
  tapforge::sleep(5);
  Tool->touch_record_pos(图片->位置战令领取, "位置战令领取1");
  tapforge::sleep(5);
  Tool->touch_record_pos(图片->位置战令领取, "位置战令领取2");
  点击关闭按钮();
  点击确定按钮();
  Tool->LoopTouch(back_template(), "返回");
  return true;
}

}  // namespace kelvane
