// The 1v1 match start, the whole matchmaking stage of "1v1人人": from the
// lobby through the 1v1 mode and its map to the hero (the preset one, or one
// chosen on the hero list), then the accept loop until loading shows or the
// battle runs. An attempt that misses a screen retries with its counter
// raised, within the operation's time limit and step bound; running out
// raises a sync request. True means the caller should go no further (a sync
// request is pending); false that the match has begun.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::TimeECHO;

namespace {

std::string warning_marks() {
  std::string marks;
  for (int i = 0; i < 20; ++i) marks += "⚠ ";
  return marks;
}

}  // namespace

bool vexa_task::开始1v1对局(int times) {
  OP_SCOPE();
  if (!check_run_status()) return true;
  if (set_timelimit(times, times == 0, 600, 100, true)) return true;
  if (times > 0 || 当前界面 != "大厅中") 进入大厅();
  ++times;
  TimeECHO(fmt::format("第{}次尝试1v1对局", times));

  tapforge::OxWheel& tool = *Tool;
  // The road to the map; a learned position is touched without looking, so
  // a step that is not there stops the attempt before the next one touches
  // blindly on the wrong screen.
  const std::pair<const TemplateRef*, const char*> road[] = {
      {&图片->大厅对战图标, "大厅对战"},
      {&图片->进入1v1模式, "进入1v1模式"},
      {&图片->进入1v1匹配, "进入1v1匹配"},
  };
  for (const auto& [image, key] : road) {
    if (!tool.existsTHENtouch(*image, key, true)) return 开始1v1对局(times);
    tapforge::sleep(5);
  }

  // The map may come late on the first attempts; from the third, the learned
  // road is suspect.
  if (!tool.existsTHENtouch(图片->进入1v1墨家, "进入1v1墨家") && times > 2) {
    TimeECHO("没有检测到[墨家机关道]界面, 请注意WZ是否又更新了进入人机的界面");
    tool.forget_positions({"大厅对战", "进入1v1模式", "进入1v1匹配"});
    return 开始1v1对局(times);
  }
  tapforge::sleep(5);

  // The hero list straight after the map: the account has no default 1v1
  // hero, so one is chosen whatever 选择英雄 says.
  if (tool.exists(图片->展开英雄列表)) {
    const std::string marks = warning_marks();
    TimeECHO(marks);
    TimeECHO("没有设置1v1默认英雄, 正在尝试设置中, 若设置失败, 请手动设置");
    TimeECHO(marks);
    选择英雄 = true;
  } else if (选择英雄) {
    if (!tool.existsTHENtouch(图片->进入1v1预选, "进入1v1预选", true)) return 开始1v1对局(times);
  }

  if (选择英雄) {
    if (自动选择英雄) 设置英雄字典();
    tapforge::sleep(5);
    TimeECHO("1v1设置新的英雄");
    if (!tool.existsTHENtouch(图片->展开英雄列表, "英雄界面检测")) {
      TimeECHO("1v1无法选择英雄,哪里出了问题?");
      return 开始1v1对局(times);
    }
    tapforge::sleep(5);
    tool.existsTHENtouch(参战英雄线路, "参战英雄线路", true);
    tapforge::sleep(5);
    tool.existsTHENtouch(参战英雄头像, "参战英雄头像", true);
    tapforge::sleep(5);
    tool.press(图片->开始1v1游戏, "开始1v1游戏");
  } else {
    TimeECHO("1v1使用预设英雄");
    if (!tool.existsTHENtouch(图片->进入1v1确定, "进入1v1确定")) {
      TimeECHO("1v1找不到预设确定英雄,哪里出了问题?");
      return 开始1v1对局(times);
    }
  }

  tapforge::sleep(10);
  tool.timelimit("超时确认匹配", 300, true);
  bool confirmed_once = false;
  while (true) {
    // A pending request belongs to sync handling: touching on would only
    // write a later reason over it (a crashed game is not a slow match).
    if (tool.存在同步文件()) return true;
    if (tool.timelimit("超时确认匹配", 300, false, false)) {
      tool.touch_record_pos(图片->位置确定匹配按钮, "位置确定匹配按钮");
      return 创建同步文件("1v1超时太久,退出匹配");
    }
    if (tool.existsTHENtouch(图片->确定匹配按钮, "确定匹配按钮")) {
      confirmed_once = true;
      无脑移动保护信誉分();
    } else {
      tool.touch_record_pos(图片->位置确定匹配按钮, "位置确定匹配按钮");
      if (!APPOB->前台APP(2)) {
        创建同步文件("无法打开游戏, 可能闪退");
        continue;
      }
    }
    const bool accepted = confirmed_once && tool.exists(图片->加载游戏界面);
    if (accepted) break;
    遍历确定匹配按钮();
    confirmed_once = true;
    无脑移动保护信誉分();
    if (判断对战中(false)) break;
  }
  无脑移动保护信誉分();
  return false;
}

}  // namespace kelvane
