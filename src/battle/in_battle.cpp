// The battle checks: whether the game shows a battle (recording the screen
// state), and the short joystick move with a burst of attacks that keeps a
// waiting player from counting as idle. Playing a battle through is not in
// this build: asked to play, the checks answer as the plain check and say so
// once per process.
#include <fmt/format.h>

#include <random>
#include <set>
#include <string>

#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::fun_name;
using tapforge::TimeECHO;

namespace {

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

void tell_no_play(const std::string& op) {
  static std::set<std::string> told;
  if (told.insert(op).second) TimeECHO(op + ": 本版本暂不提供对战中的操作, 仅判断是否在对战");
}

// One screen-state answer from a probe list, stored back in its found order;
// the line names the running operation.
bool probe_battle(vexa_task& t, TemplateList& probes, const std::string& key, const char* state) {
  const std::string op = fun_name(1);
  auto [found, list] = t.Tool->存在任一张图(probes, key);
  probes = list;
  t.更新界面记录(found ? state : "未知");
  TimeECHO(op + (found ? ":正在对战" : ":没有对战"));
  return found;
}

}  // namespace

int vexa_task::randint(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
double vexa_task::random_fraction() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }

bool vexa_task::判断对战中(bool 处理) {
  OP_SCOPE();
  if (当前状态 == "领取礼包" || 当前状态 == "重新启动") {
    TimeECHO(fun_name(1) + ": 当前状态 =  " + 当前状态 + ", return False");
    return false;
  }
  if (contains(对战模式, "模拟战")) return 判断对战中_模拟战(处理);
  const bool found = probe_battle(*this, 图片->对战图片元素, "对战图片元素", "对战中");
  if (处理 && found) tell_no_play(fun_name(1));
  return found;
}

bool vexa_task::判断对战中_模拟战(bool 处理) {
  OP_SCOPE();
  const bool found = probe_battle(*this, 图片->对战图片元素_模拟战, "对战图片元素_模拟战", "对战中_模拟战");
  if (处理 && found) tell_no_play(fun_name(1));
  return found;
}

void vexa_task::无脑移动保护信誉分() {
  OP_SCOPE();
  static const std::set<std::string> modes = {"5v5排位", "人机闯关", "火焰山", "梦境大乱斗", "1v1人人", "3v3匹配"};
  if (!modes.count(对战模式)) return;
  tapforge::OxWheel& tool = *Tool;
  const bool flame = 对战模式 == "火焰山";
  std::pair<double, double> vector{0.2, 0.1};
  if (flame) {
    const double x = random_fraction() / 2 - 0.25;
    const double y = random_fraction() / 2 - 0.25;
    vector = {x, y};
    tool.touch_record_pos(图片->对战火球按钮, "火焰山火球");
  }
  if (auto stick = tool.stored_pos(fmt::format("移动pos({})", mynode))) {
    TimeECHO(fmt::format("{}:无脑移动保护信誉分中....", 对战模式));
    if (flame) {
      tool.swipe(*stick, vector);
      tool.swipe(*stick, {-vector.first, -vector.second});
    } else {
      tool.swipe(*stick, vector, randint(1, 3));
    }
  } else {
    TimeECHO("未积累有效数据, 须在本局对战结束后才支持: 无脑移动保护信誉分");
  }
  if (auto attack = tool.stored_pos(fmt::format("普攻pos({})", mynode)))
    tool.touch(*attack, randint(4, 12), random_fraction() / 4);
}

}  // namespace kelvane
