// Room entry of the entertainment modes (火焰山, 梦境大乱斗, 模拟战): from the
// lobby's entertainment list into the mode's room. Each path runs under its
// own time limit and step bound; an attempt that does not end in a room
// forgets the learned positions that led nowhere and retries through the
// solo room entry, which goes to the lobby first. True means the caller
// should go no further (in a room, or a request is pending).
#include <fmt/format.h>

#include <string>

#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::TimeECHO;

namespace {

// Half an hour and 30 attempts for every entertainment path.
constexpr double kEntryLimit = 1800;
constexpr int kEntrySteps = 30;
// Continue touches before the auto-battler's lobby gives up its invite button.
constexpr int kContinueTouches = 10;

// The templates that the auto-battler's entry makes for itself; each file is
// listed, with its screen, in assets/images.yaml.
struct EntertainmentImages {
  // Used for its place only: a tap anywhere dismisses these pages.
  TemplateRef 任意位置继续 = tapforge::make_template("tpl1693660122898.png", {0.001, 0.252}, {960, 540});
  TemplateRef 邀请好友 = tapforge::make_template("tpl1693660666527.png", {0.408, 0.166}, {960, 540});
};

const EntertainmentImages& images() {
  static const EntertainmentImages made;
  return made;
}

// Whether the template shows (one look), learning where with savepos.
bool test(tapforge::OxWheel& tool, const TemplateRef& t, const std::string& key, bool savepos = false) {
  return tool.存在任一张图({t}, key, savepos).first;
}

}  // namespace

bool vexa_task::单人进入对战房间_火焰山(int times) {
  OP_SCOPE();
  if (set_timelimit(times, times == 0, kEntryLimit, kEntrySteps, true)) return true;
  ++times;
  tapforge::OxWheel& tool = *Tool;
  tool.press(图片->大厅娱乐模式, "大厅娱乐模式");
  tapforge::sleep(10);
  // The list may look different after an update; its places are tried anyway.
  const bool icon = test(tool, 图片->火焰山图标, "火焰山图标");
  if (!icon) TimeECHO("未能正确进入娱乐模式??????,暂时先不处理@todo");
  tool.press(图片->火焰山图标, "火焰山图标");
  tapforge::sleep(5);
  if (!tool.existsTHENtouch(图片->火焰山开始匹配, "火焰山开始匹配")) {
    TimeECHO("未识别到火焰山开始匹配, .... 强行点击");
    tool.touch_record_pos(图片->火焰山开始匹配, "火焰山开始匹配");
  }
  tapforge::sleep(10);
  if (判断房间中(true, false, 活动导致界面改动())) return true;
  if (!icon) tool.forget_positions({"大厅娱乐模式", "火焰山图标"});
  return 单人进入对战房间(times);
}

bool vexa_task::单人进入对战房间_梦境大乱斗(int times) {
  OP_SCOPE();
  if (set_timelimit(times, times == 0, kEntryLimit, kEntrySteps, true)) return true;
  ++times;
  tapforge::OxWheel& tool = *Tool;
  tool.press(图片->大厅娱乐模式, "大厅娱乐模式", true);
  tapforge::sleep(10);
  const bool icon = test(tool, 图片->梦境大乱斗图标, "梦境大乱斗图标", true);
  tool.press(图片->梦境大乱斗图标, "梦境大乱斗图标", true);
  tapforge::sleep(5);
  // No versus-bots entry: nothing could have opened a room to look for.
  if (!tool.existsTHENtouch(图片->进入人机匹配, "梦境大乱斗图标人机", true)) return 单人进入对战房间(times);
  if (判断房间中(true)) return true;
  if (!icon) tool.forget_positions({"大厅娱乐模式", "梦境大乱斗图标"});
  tool.forget_positions({"梦境大乱斗图标人机"});
  return 单人进入对战房间(times);
}

bool vexa_task::单人进入对战房间_模拟战(int times) {
  OP_SCOPE();
  if (set_timelimit(times, times == 0, kEntryLimit, kEntrySteps, true)) return true;
  ++times;
  tapforge::OxWheel& tool = *Tool;
  const EntertainmentImages& img = images();
  tool.press(图片->大厅娱乐模式, "大厅娱乐模式", true);
  tapforge::sleep(5);
  const bool icon = test(tool, 图片->王者模拟战图标, "王者模拟战图标", true);
  tool.press(图片->王者模拟战图标, "王者模拟战图标", true);
  tapforge::sleep(5);
  // The mode's lobby may open behind pages that any tap dismisses.
  bool invite = test(tool, img.邀请好友, "模拟战.邀请好友", true);
  if (!invite) {
    for (int i = 0; i < kContinueTouches && !invite; ++i) {
      tool.touch_record_pos(img.任意位置继续, "任意位置继续");
      tapforge::sleep(2);
      invite = test(tool, img.邀请好友, "模拟战.邀请好友", true);
    }
    TimeECHO(tapforge::fun_name(1) + ".无法找到模拟对战入口, 将尝试历史入口");
  }
  tool.press(img.邀请好友, "模拟战.邀请好友", true);
  tapforge::sleep(2);
  if (判断房间中(false)) return true;
  if (!icon) tool.forget_positions({"大厅娱乐模式", "王者模拟战图标"});
  if (!invite) tool.forget_positions({"模拟战.邀请好友"});
  return 单人进入对战房间(times);
}

}  // namespace kelvane
