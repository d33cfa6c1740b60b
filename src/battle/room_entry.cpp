// Solo room entry: from the lobby into a battle room of the current mode,
// choosing bot mode and tier on the bot-mode screen. Every attempt that does
// not end in a room retries with its counter raised, within its operation's
// time limit and step bound; running out raises a sync request. True means
// the caller should go no further (in a room, or a request is pending).
#include <fmt/format.h>

#include <string>

#include "battle_images.h"
#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "text.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::contains;
using tapforge::TimeECHO;
using tapforge::TimeErr;

bool vexa_task::单人进入对战房间(int times) {
  OP_SCOPE();
  if (!check_run_status()) return true;
  if (times == 0) {
    if (当前界面 != "大厅中" && 判断房间中(false, false, 活动导致界面改动())) return true;
  } else {
    进入大厅();
  }
  if (!check_run_status()) return true;

  if (contains(对战模式, "模拟战")) {
    TimeECHO(fmt::format("首先进入对战房间_模拟战{}", times));
    return 单人进入对战房间_模拟战(times);
  }
  if (contains(对战模式, "火焰山")) {
    TimeECHO(fmt::format("单人进入对战房间_火焰山{}", times));
    return 单人进入对战房间_火焰山(times);
  }
  if (contains(对战模式, "梦境大乱斗")) {
    TimeECHO(fmt::format("单人进入对战房间_梦境大乱斗{}", times));
    return 单人进入对战房间_梦境大乱斗(times);
  }
  if (对战模式 == "5v5排位") {
    TimeECHO(fmt::format("首先进入排位房间{}", times));
    return 单人进入排位房间(times);
  }

  TimeECHO(fmt::format("进入人机匹配|闯关房间{}", times));
  TemplateRef entry;
  std::string tag;
  if (对战模式 == "5v5匹配" || 对战模式 == "人机闯关") {
    entry = 图片->进入5v5匹配;
    tag = "5v5王者峡谷";
  } else if (对战模式 == "3v3匹配") {
    entry = 图片->进入3v3匹配;
    tag = "3v3王者峡谷";
  } else {
    // Nothing to enter: retrying would only walk the lobby for ten minutes.
    TimeECHO(fmt::format("未找到{}的对战入口图片,请正确设置对战模式", 对战模式));
    return true;
  }
  if (set_timelimit(times, times == 0, 600, 10, true)) return true;
  ++times;

  const BattleImages& img = battle_images();
  tapforge::OxWheel& tool = *Tool;
  tool.press(图片->大厅对战图标, "大厅对战");
  tapforge::sleep(5);
  tool.press(entry, tag);
  tapforge::sleep(5);
  if (tool.exists(entry)) {
    TimeErr(fmt::format("未能进入{}房间, 强制点击位置", tag));
    tool.touch_record_pos(entry, tag);
    tapforge::sleep(5);
  }
  if (对战模式 == "3v3匹配") {
    if (判断房间中(true, false, true)) return true;
    return 单人进入对战房间(times);
  }

  if (!tool.existsTHENtouch(图片->进入人机匹配, "进入人机匹配")) {
    TimeECHO("未识别到人机入口, .... 强行点击人机坐标");
    tool.touch_record_pos(图片->进入人机匹配, "进入人机匹配");
  }
  tapforge::sleep(10);
  if (!tool.exists(图片->人机模式界面)) {
    TimeErr("找不到人机模式界面");
    tool.LoopTouch(img.返回, "返回");
    return 单人进入对战房间(times);
  }
  tapforge::sleep(2);
  if (contains(对战模式, "人机闯关")) {
    TimeECHO(fmt::format("单人进入人机闯关房间{}", times));
    return 单人进入人机闯关房间(times);
  }

  const std::string mode_key = 标准模式 ? "标准模式" : "快速模式";
  const TemplateRef& mode_button = 标准模式 ? 图片->人机标准模式 : 图片->人机快速模式;
  if (选择人机模式) {
    const std::string tier_key = 青铜段位 ? "青铜段位" : "星耀段位";
    const TemplateRef& tier_button = 青铜段位 ? 图片->人机青铜段位 : 图片->人机星耀段位;
    TimeECHO("选择对战模式");
    tapforge::sleep(5);
    tool.press(mode_button, "匹配模式." + mode_key, false, "位置.匹配模式." + mode_key);
    tapforge::sleep(5);
    tool.press(tier_button, "段位图标." + tier_key, false, "位置.段位图标." + tier_key);
    tapforge::sleep(5);
  }
  tool.touch_record_pos(图片->位置人机开始练习, "位置人机开始练习");
  tapforge::sleep(5);
  if (判断房间中(true, false, 活动导致界面改动() && 青铜段位)) return true;

  // Banned from matching: the notice ends the attempt; its confirm may keep
  // coming back until the attempt's time is up.
  if (tool.exists(img.禁赛提示)) return 创建同步文件("禁赛提示无法进行匹配");
  while (tool.existsTHENtouch(img.确定按钮, "不匹配被禁赛的确定按钮")) {
    tapforge::sleep(10);
    tool.touch_record_pos(图片->位置人机开始练习, "位置人机开始练习");
    tapforge::sleep(10);
    if (set_timelimit(times, false, 600, 10)) {
      创建同步文件("不匹配被禁赛");
      return true;
    }
    if (!check_run_status()) return true;
  }
  if (判断房间中(true)) return true;

  // The star tier used up: the bot-mode screen stays after start practice.
  if (!青铜段位 && tool.exists(图片->人机模式界面)) {
    tool.touch_record_pos(图片->位置人机开始练习, "位置人机开始练习");
    tapforge::sleep(10);
    if (tool.exists(图片->人机模式界面)) {
      TimeECHO("高阶段位已达上限,采用青铜模式");
      青铜段位 = true;
      选择人机模式 = true;
      tool.var_dict["运行参数.没有星耀次数"] = true;
      tool.save_dict();
      if (组队模式) {
        TimeErr("段位不合适,创建同步文件");
        tool.touch同步文件(tool.辅助同步文件(), "星耀段位次数用完");
        return false;
      }
      tool.touch_record_pos(mode_button, "位置.匹配模式." + mode_key);
      tapforge::sleep(5);
      tool.touch_record_pos(图片->人机青铜段位, "位置.段位图标.青铜段位");
      tapforge::sleep(5);
      tool.touch_record_pos(图片->位置人机开始练习, "位置人机开始练习");
      tapforge::sleep(5);
    }
  }
  if (判断房间中(true, false, 活动导致界面改动())) return true;
  return 单人进入对战房间(times);
}

bool vexa_task::单人进入排位房间(int times) {
  OP_SCOPE();
  TimeECHO(fmt::format("第{}次进入排位房间", times));
  TimeECHO("请提前预选好分路(只用预选一次,建议游走),脚本暂不支持预选分路");
  TimeECHO("请打开自动购买装备和自动技能加点");
  if (set_timelimit(times, times == 0, 600, 30, true)) return true;
  ++times;
  tapforge::OxWheel& tool = *Tool;
  tool.press(图片->大厅排位赛, "大厅排位赛");
  tapforge::sleep(10);
  tool.press(图片->进入排位赛, "进入排位赛");
  if (判断房间中(true, false, 活动导致界面改动())) return true;
  while (tool.existsTHENtouch(battle_images().确定按钮, "不匹配被禁赛的确定按钮")) {
    tapforge::sleep(20);
    if (set_timelimit(times, false, 600, 30, true)) {
      创建同步文件("不匹配被禁赛, 超时无法进入");
      return true;
    }
  }
  return 单人进入对战房间(times);
}

bool vexa_task::单人进入人机闯关房间(int times) {
  OP_SCOPE();
  tapforge::OxWheel& tool = *Tool;
  tool.press(图片->人机闯关入口, "人机闯关入口", false, "位置.人机闯关入口");
  tapforge::sleep(10);
  if (!tool.exists(图片->人机闯关界面)) {
    TimeErr("检测不到人机闯关界面.开始清除历史坐标");
    tool.forget_positions({"人机闯关入口"});
    return 单人进入对战房间(times);
  }
  tapforge::sleep(10);

  const std::string list_key = "人机闯关列表";
  const TemplateRef& list = 图片->人机闯关列表;
  if (auto p = tool.exists(list)) {
    tool.store_pos(list_key, *p);
  } else {
    TimeECHO("未找到关卡列表, 将计算关卡列表");
    if (list && list->record_pos) tool.cal_record_pos(*list->record_pos, list->resolution, list_key, true);
  }
  // An image-update file may leave the list without a position: no swipes then.
  const auto from = tool.stored_pos(list_key);
  for (int i = 0; from && i < 5; ++i) {
    TimeECHO(fmt::format("滑动关卡列表{}", i));
    tool.swipe(*from, {0.0, 0.5});
    tapforge::sleep(3);
    TimeECHO("如果你的账户已经打了很多关卡, 一次滑动可能无法到达第一关, 可以删除下面的两行代码");
    if (tool.exists(图片->人机闯关第一关)) break;
  }
  if (!tool.existsTHENtouch(图片->人机闯关第一关, "人机闯关第一关")) {
    TimeECHO("未找到人机闯关第一关, 将尝试计算点击");
    tool.touch_record_pos(图片->人机闯关第一关, "人机闯关第一关");
  }
  tapforge::sleep(10);
  if (tool.exists(图片->人机闯关界面)) {
    TimeErr("仍处在人机闯关界面. 模拟是是否卡住??");
    return 单人进入对战房间(times);
  }
  if (判断房间中(true, false, 活动导致界面改动())) return true;
  return 单人进入对战房间(times);
}

}  // namespace kelvane
