// The friendship, league and mail rewards. Mail claims the friend mail and
// the system mail's gifts, retrying from the lobby when a tab is missing;
// friendship claims the battle coins and spends them on the items switched
// on; the league's spectating reward is gone from the game and only says so.
#include <fmt/format.h>

#include <vector>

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

struct MailImages {
  TemplateRef 好友邮件 = reward_image("tpl1694441042380.png", -0.453, -0.188);
  TemplateRef 收到邮件 = reward_image("tpl1694441057562.png", -0.31, -0.199);
  TemplateRef 快速领取 = reward_image("tpl1694441070767.png", 0.385, 0.23);
  TemplateRef 下次吧 = reward_image("tpl1694443587766.png", -0.097, 0.118);
  TemplateRef 金币确定 = reward_image("tpl1694443607846.png", 0.002, 0.167);
  TemplateRef 点击屏幕继续 = reward_image("tpl1694487484286.png", -0.006, 0.237);
  TemplateRef 友情确定 = reward_image("tpl1694487498294.png", -0.097, 0.24);
  TemplateRef 系统邮件 = reward_image("tpl1694441115819.png", -0.446, -0.127);
  TemplateRef 系统快速领取 = reward_image("tpl1694451260084.png", 0.415, 0.236);
  TemplateRef 解锁语音界面 = reward_image("tpl1694441160296.png", -0.01, -0.015);
  TemplateRef 我知道了 = reward_image("tpl1694441175302.png", -0.1, 0.116);
  TemplateRef 系统礼物确定 = reward_image("tpl1694441190629.png", 0.0, 0.165);
  TemplateRef 黄色礼物确定 = reward_image("tpl1694441373245.png", -0.002, 0.116);
  TemplateRef 系统礼物关闭 = reward_image("tpl1699626801240.png", 0.34, -0.205);
  TemplateRef 下次再选 = reward_image("tpl1704542576626.png", -0.099, 0.182);
};

const MailImages& mail() {
  static const MailImages i;
  return i;
}

// The pop-ups that may follow a system gift: closes, yellow confirms and
// the choose-later button.
void close_gift_popups(tapforge::OxWheel& tool) {
  const MailImages& m = mail();
  tool.LoopTouch(m.系统礼物关闭, "系统礼物关闭", 5);
  tool.LoopTouch(m.黄色礼物确定, "黄色礼物确定", 10);
  tool.existsTHENtouch(m.下次再选, "下次再选礼物");
}

// One exchange of friendship coins for an item, when its switch is set.
struct Exchange {
  bool vexa_task::*on;
  TemplateRef item;
  const char* key;
  bool wait_after_item;
  TemplateRef button;
  bool gold_b;          // gold confirm B, else A
  bool tap_to_continue;  // after the gold confirm; else a 5 s wait
  int blue;             // 0 none, 1 blue confirm A, 2 blue confirm B
  bool forced_back;
};

const std::vector<Exchange>& exchanges() {
  const TemplateRef chest_button = reward_image("tpl1707301267168.png", 0.32, 0.228);
  static const std::vector<Exchange> table = {
      {&vexa_task::友情礼包_积分夺宝, reward_image("tpl1700454863912.png", -0.124, -0.004), "积分夺宝券", true,
       reward_image("tpl1700454872767.png", 0.32, 0.228), false, true, 1, false},
      {&vexa_task::友情礼包_皮肤碎片, reward_image("tpl1700454908937.png", 0.039, 0.004), "皮肤碎片兑换", true,
       reward_image("tpl1700454916324.png", 0.317, 0.226), false, true, 1, false},
      {&vexa_task::友情礼包_英雄碎片, reward_image("tpl1700454935340.png", -0.28, 0.153), "英雄碎片兑换", true,
       reward_image("tpl1700454947514.png", 0.321, 0.227), false, true, 1, false},
      {&vexa_task::友情礼包_铭文碎片, reward_image("tpl1700455034567.png", -0.123, 0.155), "铭文碎片兑换", true,
       reward_image("tpl1700455039770.png", 0.321, 0.226), false, true, 0, false},
      {&vexa_task::友情礼包_排位保护, reward_image("tpl1731661786008.png", -0.281, -0.164), "排位保护卡兑换", false,
       reward_image("tpl1731661803315.png", 0.317, 0.225), true, true, 2, false},
      {&vexa_task::友情礼包_皮肤宝箱, reward_image("tpl1700454970340.png", -0.12, -0.154), "皮肤宝箱兑换", true,
       chest_button, true, false, 2, true},
      {&vexa_task::友情礼包_回城宝箱, reward_image("tpl1707301299599.png", 0.035, -0.15, 3), "回城宝箱兑换", true,
       chest_button, true, false, 2, true},
      {&vexa_task::友情礼包_击败宝箱, reward_image("tpl1707301309821.png", -0.279, 0.005, 1), "击败宝箱兑换", true,
       chest_button, true, false, 2, true},
  };
  return table;
}

}  // namespace

bool vexa_task::每日礼包_邮件礼包(int times) {
  OP_SCOPE();
  const MailImages& m = mail();
  adaptation_notice();
  if (!reward_entry(*this, times, 600, 10)) return true;
  ++times;
  Tool->touch_record_pos(图片->位置大厅邮件, "位置大厅邮件");
  if (!Tool->exists(图片->领取邮件界面)) {
    TimeECHO("未检测到邮件界面");
    return 每日礼包_邮件礼包(times);
  }
  if (!Tool->existsTHENtouch(m.好友邮件, "好友邮件", true)) return 每日礼包_邮件礼包(times);
  tapforge::sleep(5);
  if (!Tool->existsTHENtouch(m.收到邮件, "收到邮件")) {
    // A stored tab position may be what leads astray.
    if (times > 2)
      for (const char* key : {"邮件图标", "好友邮件"}) Tool->var_dict.erase(key);
    return 每日礼包_邮件礼包(times);
  }
  tapforge::sleep(5);
  if (Tool->existsTHENtouch(m.快速领取, "快速领取")) {
    王者礼包_点击继续();
    Tool->LoopTouch(m.下次吧, "下次吧", 10);
    Tool->existsTHENtouch(m.金币确定, "金币确定");
    Tool->existsTHENtouch(m.点击屏幕继续, "点击屏幕继续");
    Tool->existsTHENtouch(m.友情确定, "友情确定");
  }
  if (!Tool->existsTHENtouch(m.系统邮件, "系统邮件")) {
    TimeECHO("没有找到系统邮件. 王者又更改界面了?");
    return 每日礼包_邮件礼包(times);
  }
  tapforge::sleep(5);
  Tool->LoopTouch(m.系统礼物关闭, "系统礼物关闭", 5);
  Tool->existsTHENtouch(m.系统快速领取, "系统快速领取");
  王者礼包_点击继续();
  close_gift_popups(*Tool);
  Tool->LoopTouch(m.系统礼物关闭, "系统礼物关闭", 5);
  // The loop's own clock: started here, on every attempt, so it bounds this
  // loop and not the time since some earlier run.
  Tool->timelimit("领邮件礼包", 300, true);
  while (Tool->existsTHENtouch(m.系统礼物确定, "系统礼物确定")) {
    if (Tool->exists(m.解锁语音界面)) Tool->existsTHENtouch(m.我知道了, "我知道了");
    close_gift_popups(*Tool);
    Tool->existsTHENtouch(m.系统礼物关闭, "系统礼物关闭");
    if (Tool->timelimit("领邮件礼包", 300)) {
      TimeECHO("领邮件礼包超时.....");
      return 每日礼包_邮件礼包(times);
    }
  }
  Tool->LoopTouch(m.系统礼物确定, "系统礼物确定", 10);
  Tool->LoopTouch(back_template(), "返回");
  return true;
}

void vexa_task::友情礼包(int times) {
  OP_SCOPE();
  adaptation_notice();
  if (times == 0) {
    if (!判断大厅中(false, true)) 进入大厅();
  } else {
    进入大厅();
  }
  ++times;
  TimeECHO("友情礼包");
  TimeECHO("对战友情币");
  if (!Tool->existsTHENtouch(reward_image("tpl1700454802287.png", 0.242, -0.251), "友情双人入口")) return;
  tapforge::sleep(5);
  if (!Tool->existsTHENtouch(reward_image("tpl1700454817255.png", -0.447, 0.166), "友情文字入口")) return;
  tapforge::sleep(5);
  Tool->existsTHENtouch(reward_image("tpl1700454833319.png", 0.416, 0.011), "多次任务领取");
  Tool->existsTHENtouch(reward_image("tpl1700454842665.png", 0.001, 0.163), "确定领取友情币");
  if (!Tool->existsTHENtouch(reward_image("tpl1700454852769.png", -0.332, 0.191), "奖励兑换按钮")) return;
  tapforge::sleep(5);
  const TemplateRef gold_a = reward_image("tpl1700454883635.png", 0.098, 0.118);
  const TemplateRef gold_b = reward_image("tpl1700454987098.png", 0.1, 0.117);
  const TemplateRef blue_a = reward_image("tpl1694441190629.png", 0.0, 0.165);
  const TemplateRef blue_b = reward_image("tpl1700454996867.png", -0.099, 0.166);
  for (const Exchange& x : exchanges()) {
    if (!(this->*x.on) || !Tool->existsTHENtouch(x.item, x.key)) continue;
    if (x.wait_after_item) tapforge::sleep(5);
    if (Tool->existsTHENtouch(x.button, "友情币兑换")) tapforge::sleep(5);
    if (Tool->existsTHENtouch(x.gold_b ? gold_b : gold_a, "金色确定兑换")) {
      if (x.tap_to_continue)
        王者礼包_点击继续();
      else
        tapforge::sleep(5);
    }
    if (x.blue && Tool->existsTHENtouch(x.blue == 1 ? blue_a : blue_b, "蓝色确定兑换")) tapforge::sleep(5);
    if (x.forced_back) {
      Tool->touch_record_pos(图片->位置左上返回, "友情礼包.强制返回");
      tapforge::sleep(5);
    }
  }
  // The exchange page stays open: the next routine goes to the lobby itself.
}

void vexa_task::KPL每日观赛(int, double) {
  OP_SCOPE();
  TimeECHO(fmt::format("自S39赛季更新, 该[{}]功能停止维护", fun_name(1)));
}

}  // namespace kelvane
