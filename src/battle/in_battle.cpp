// The battle checks: whether the game shows a battle (recording the screen
// state) and, when asked, playing it through with random joystick moves,
// attacks and skills until it ends; the auto-battler's check, whose play
// collects coins; and the short move with a burst of attacks that keeps a
// waiting player from counting as idle. Every draw comes from the node's one
// generator, so a seeded node plays the same battle the same way.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "battle_moves.h"
#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "text.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::contains;
using tapforge::fun_name;
using tapforge::Pixel;
using tapforge::TimeECHO;

namespace {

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

// The touches of one play: moves start at the joystick, attacks land on the
// basic-attack button; either is skipped when its record is missing.
class BattlePlay {
 public:
  BattlePlay(vexa_task& t, std::optional<Pixel> stick, std::optional<Pixel> attack)
      : t_(t), tool_(*t.Tool), fig_(*t.图片), stick_(stick), attack_(attack), style_(battle_style(t.对战模式)) {}

  const BattleStyle& style() const { return style_; }

  void move(SwipeVector v, double duration = 0.5) {
    if (stick_) tool_.swipe(*stick_, v, duration);
  }
  // Taps drawn from 4 to 12, each pressed under a quarter of a second.
  void attack_burst() {
    const int taps = t_.randint(4, 12);
    const double pressed = t_.random_fraction() / 4;
    if (attack_) tool_.touch(*attack_, taps, pressed);
  }

  void first_charge() {
    TimeECHO("首次移动.冲呀!");
    move({0.2, 0.0}, t_.randint(4, 8));
  }

  // The movement turns of one pass; gives the directions of the last turn.
  BattleDirections turns() {
    BattleDirections d{};
    const int n = t_.randint(2, 5);
    for (int i = 0; i < n; ++i) {
      const double r1 = t_.random_fraction() * 0.2;
      const double r2 = t_.random_fraction() * 0.2;
      d = battle_directions(r1, r2);
      turn(i, d);
    }
    return d;
  }

  // Skills and items, whose buttons sit where they were recorded only on a
  // 16:9 screen. The aimed skill drags from its button along `middle`.
  void skills_and_items(SwipeVector middle) {
    const TemplateRef skills[] = {fig_.对战31技能, fig_.对战32技能, fig_.对战33技能};
    tool_.touch_record_pos(skills[t_.randint(0, 2)], "对战技能图标");
    const int k = t_.randint(0, 12);
    const TemplateRef items[] = {fig_.对战点赞按钮, fig_.对战主动技能, fig_.对战主动装备,
                                 fig_.对战买装备左, fig_.对战买装备右, fig_.对战恢复按钮};
    if (k < 6) {
      tool_.touch_record_pos(items[k]);
      return;
    }
    // The record is written afresh for each aimed skill: a stored one would
    // keep every later aim on the first skill chosen.
    const TemplateRef& skill = skills[k % 3];
    if (!skill || !skill->record_pos) return;
    const Pixel at = tool_.cal_record_pos(*skill->record_pos, skill->resolution, "对战技能图标", true);
    tool_.touch(at);
    if (auto from = tool_.stored_pos("对战技能图标")) tool_.swipe(*from, middle, t_.random_fraction() * 2);
  }

  void fireball() { tool_.touch_record_pos(fig_.对战火球按钮, "火焰山火球"); }

 private:
  void turn(int i, const BattleDirections& d) {
    using Steady = BattleStyle::Steady;
    if (style_.long_escape && i == 0) {
      TimeECHO(fmt::format("s-{}.PVP长时间移动,快速脱离水晶", i));
      move(d.下路方向, t_.randint(3, 5));
      attack_burst();
    }
    if (style_.lane_moves) {
      TimeECHO(fmt::format("s-{}.随机移动,避免被墙卡住", i));
      const int lane = t_.randint(1, 6);
      if (lane == 1) {
        move(d.上路方向, t_.randint(1, 3));
      } else if (lane == 2) {
        move(d.中路方向, t_.randint(1, 3));
      } else if (tool_.timelimit("对局持续时间", 240)) {
        TimeECHO(fmt::format("s-{}.对局太久了, 换条分路去吧", i));
        move(d.上路方向, t_.randint(3, 5));
      }
    }
    if (style_.steady == Steady::MiddleLane) {
      TimeECHO(fmt::format("s-{}.激进的移动方向", i));
      move(d.中路方向, t_.randint(1, 3));
    } else if (style_.steady == Steady::BottomLane) {
      TimeECHO(fmt::format("s-{}.保守的移动方向", i));
      move(d.下路方向, t_.randint(1, 3));
    }
    if (style_.random_moves) {
      TimeECHO(fmt::format("s-{}.火焰山随机反向移动", i));
      move(d.随机方向);
      attack_burst();
      move(d.随机反向);
    }
    TimeECHO(fmt::format("s-{}.快速普攻", i));
    const int bursts = t_.randint(1, 4);
    for (int b = 0; b < bursts; ++b) attack_burst();
  }

  vexa_task& t_;
  tapforge::OxWheel& tool_;
  const vexa_figure& fig_;
  std::optional<Pixel> stick_, attack_;
  BattleStyle style_;
};

}  // namespace

int vexa_task::randint(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); }
// 32 random bits over 2^32: exactly uniform on [0, 1), never 1.
double vexa_task::random_fraction() { return static_cast<double>(rng()) / 4294967296.0; }

bool vexa_task::判断对战中(bool 处理) {
  OP_SCOPE();
  if (当前状态 == "领取礼包" || 当前状态 == "重新启动") {
    TimeECHO(fun_name(1) + ": 当前状态 =  " + 当前状态 + ", return False");
    return false;
  }
  if (contains(对战模式, "模拟战")) return 判断对战中_模拟战(处理);
  const bool found = probe_battle(*this, 图片->对战图片元素, "对战图片元素", "对战中");
  if (!处理 || !found) return found;

  TimeECHO("加速对战中:建议把自动买装备和自动技能加点打开,更真实一些");
  Tool->timelimit("endgame", 1800, true);
  Tool->timelimit("check_run_status", 60, true);

  // The buttons' places; off 16:9 they are not where they were recorded, so
  // what is found replaces the computed place.
  const std::string attack_key = fmt::format("普攻pos({})", mynode);
  const std::string stick_key = fmt::format("移动pos({})", mynode);
  for (auto [t, key] : {std::pair{图片->普攻, attack_key}, std::pair{图片->移动, stick_key}})
    if (t && t->record_pos) Tool->cal_record_pos(*t->record_pos, t->resolution, key, true);
  if (!分辨率16v9) {
    图片->普攻S = Tool->存在任一张图(图片->普攻S, attack_key, true).second;
    图片->移动S = Tool->存在任一张图(图片->移动S, stick_key, true).second;
  }
  BattlePlay play(*this, Tool->stored_pos(stick_key), Tool->stored_pos(attack_key));
  if (play.style().first_charge) play.first_charge();

  // The first pass runs even when the battle has just ended.
  for (bool first = true; first || 判断对战中(false); first = false) {
    if (Tool->timelimit("check_run_status", 60) && !check_run_status()) return false;
    if (Tool->存在同步文件()) return true;
    const BattleDirections last = play.turns();
    if (分辨率16v9) play.skills_and_items(last.中路方向);
    if (play.style().fireball) play.fireball();
    if (Tool->timelimit("endgame", 1800)) {
      创建同步文件("对战中游戏时间过长,大概率卡死了");
      return false;
    }
  }
  return true;
}

bool vexa_task::判断对战中_模拟战(bool 处理) {
  OP_SCOPE();
  const bool found = probe_battle(*this, 图片->对战图片元素_模拟战, "对战图片元素_模拟战", "对战中_模拟战");
  if (!处理 || !found) return found;

  Tool->timelimit("endgame", 1200, true);
  while (判断对战中_模拟战(false)) {
    TimeECHO("处理对战中");
    Tool->LoopTouch(图片->钱袋子_模拟战, "LOOP钱袋子", 10);
    Tool->LoopTouch(图片->刷新金币_模拟战, "LOOP刷新金币", 10);
    if (!Tool->exists(图片->关闭钱袋子_模拟战) && !Tool->exists(图片->钱袋子_模拟战)) return false;
    if (Tool->timelimit("endgame", 1200)) break;
    tapforge::sleep(10);
    if (!check_run_status()) return true;
  }
  return true;
}

void vexa_task::无脑移动保护信誉分() {
  OP_SCOPE();
  if (!battle_style(对战模式).reputation) return;
  tapforge::OxWheel& tool = *Tool;
  const bool flame = 对战模式 == "火焰山";
  SwipeVector vector{0.2, 0.1};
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
  if (auto attack = tool.stored_pos(fmt::format("普攻pos({})", mynode))) {
    const int taps = randint(4, 12);
    tool.touch(*attack, taps, random_fraction() / 4);
  }
}

}  // namespace kelvane
