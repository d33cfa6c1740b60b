// Hero choice after a match was accepted: the lane tab and portrait of the
// node's main hero (or, with automatic choice, positions computed per cycle
// by the lane table), the reserve hero on a lane conflict, the ranked
// portraits, and the cheer on an early loading screen when no hero is chosen.
// Missing buttons are no error: each touch is tried and the stage goes on.
#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "battle_images.h"
#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::TimeECHO;

namespace {

struct Lane {
  const char* name;
  std::pair<double, double> tab;  // recorded position of the lane tab
  std::pair<int, int> cell;       // column and row of the portrait in the hero grid
};

constexpr std::array<Lane, 5> kLanes = {{
    {"对抗", {-0.314, -0.26}, {7, 5}},
    {"打野", {-0.194, -0.26}, {9, 5}},
    {"中路", {-0.069, -0.26}, {3, 4}},
    {"发育", {0.037, -0.26}, {2, 3}},
    {"游走", {0.18, -0.26}, {5, 4}},
}};
constexpr std::array<int, 5> kReserveLane = {3, 2, 3, 2, 3};
// The grid's first portrait, for screens and modes whose grid differs.
constexpr std::pair<int, int> kFirstCell = {1, 1};

std::pair<double, double> portrait_position(std::pair<int, int> cell) {
  return {-0.552 + cell.first * 0.095, -0.292 + cell.second * 0.11};
}

// A hero touch with position saving; a template that an image-update file
// left empty is touched at its stored record when there is one, else skipped.
bool touch_hero(tapforge::OxWheel& tool, const TemplateRef& t, const std::string& key) {
  if (!t && !tool.stored_pos(key)) {
    TimeECHO(key + ": 没有设置英雄图片, 跳过");
    return false;
  }
  return tool.existsTHENtouch(t, key, true);
}

}  // namespace

bool vexa_task::设置英雄字典() {
  OP_SCOPE();
  bool first_cell = 对战模式 == "火焰山";
  if (!分辨率16v9) {
    TimeECHO("当前分辨率,不支持自动选择英雄");
    first_cell = true;
  }
  const int main = floored_mod(runstep + mynode, 5);
  TimeECHO(fmt::format("本次{}对战分路: {}", runstep, kLanes[main].name));
  auto store = [&](int lane, const std::string& portrait_key, const std::string& tab_key) {
    const auto cell = first_cell ? kFirstCell : kLanes[lane].cell;
    Tool->cal_record_pos(portrait_position(cell), {960, 540}, portrait_key, true);
    Tool->cal_record_pos(kLanes[lane].tab, {960, 540}, tab_key, true);
  };
  store(main, "参战英雄头像", "参战英雄线路");
  store(kReserveLane[main], "备战英雄头像", "备战英雄线路");
  return true;
}

void vexa_task::排位选择英雄() {
  OP_SCOPE();
  tapforge::OxWheel& tool = *Tool;
  tool.existsTHENtouch(图片->排位英雄, "排位英雄");
  if (!分辨率16v9) return;
  for (int i = 0; i < 5; ++i) {
    // In hundredths, so the label reads -0.15, not -0.15000000000000002.
    const double x = (-25 + 10 * i) / 100.0;
    tool.touch_record_pos({x, -0.148}, {960, 540}, fmt::format("随机排位英雄{}", x));
    tapforge::sleep(1);
    tool.existsTHENtouch(图片->排位英雄, "排位英雄");
  }
  tool.touch_record_pos({-0.003, 0.193}, {960, 540}, "确定排位英雄");
}

void vexa_task::choose_hero() {
  tapforge::OxWheel& tool = *Tool;
  const BattleImages& img = battle_images();
  if (自动选择英雄) 设置英雄字典();
  touch_hero(tool, 参战英雄线路, "参战英雄线路");
  tapforge::sleep(2);
  touch_hero(tool, 参战英雄头像, "参战英雄头像");
  if (对战模式 == "火焰山") {
    for (int i = 0; i < 5; ++i) {
      tool.existsTHENtouch(图片->展开英雄列表, "英雄界面:展开英雄列表");
      tapforge::sleep(1);
      touch_hero(tool, 参战英雄线路, "参战英雄线路");
      tapforge::sleep(1);
      touch_hero(tool, 参战英雄头像, "参战英雄头像");
    }
  }
  tapforge::sleep(1);
  if (tool.exists(img.分路冲突)) {
    TimeECHO("分路冲突，切换英雄");
    if (tool.existsTHENtouch(img.冲突取消英雄, "冲突取消英雄")) {
      touch_hero(tool, 备战英雄线路, "备战英雄线路");
      touch_hero(tool, 备战英雄头像, "备战英雄头像");
    }
  }
  tool.LoopTouch(img.确定英雄, "确定英雄", 6);
}

void vexa_task::skip_hero_choice() {
  tapforge::OxWheel& tool = *Tool;
  TimeECHO("不选择英雄, 则sleep一会");
  tapforge::sleep(10);
  if (对战模式 == "5v5排位") 排位选择英雄();
  if (对战模式 != "梦境大乱斗" && 对战模式 != "5v5排位") return;
  tool.timelimit("不选择英雄", 30, true);
  while (true) {
    if (tool.timelimit("加载游戏界面", 5)) TimeECHO(fmt::format("{}: 正在检测加载界面....", 对战模式));
    if (tool.timelimit("不选择英雄", 30, false, false)) return;
    if (tool.exists(图片->加载游戏界面)) {
      tool.touch_record_pos(图片->位置加油按钮, "位置加油按钮");
      return;
    }
    tapforge::sleep(1);
  }
}

}  // namespace kelvane
