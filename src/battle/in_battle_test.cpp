// The battle checks, the play and the reputation moves on the in-process
// simulated device: what the checks answer and record, when they leave the
// screen alone, how a seeded play replays, what each mode does, how a play
// ends, what an off-16:9 screen is spared, and the auto-battler's coins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "battle_moves.h"
#include "battle_test_fixture.h"
#include "draw_seed.h"
#include "files.h"
#include "meetings.h"

namespace kelvane {
namespace {

// One touch or swipe as it reached the device, with its duration.
struct DeviceMove {
  bool swipe = false;
  int x = 0, y = 0, x2 = 0, y2 = 0;
  double duration = 0;
  bool operator==(const DeviceMove& o) const {
    return swipe == o.swipe && x == o.x && y == o.y && x2 == o.x2 && y2 == o.y2 && duration == o.duration;
  }
};

class RecordingBackend : public tapforge::FaultyBackend {
 public:
  RecordingBackend(std::unique_ptr<tapforge::Backend> inner, std::vector<DeviceMove>* out)
      : FaultyBackend(std::move(inner)), out_(out) {}
  bool tap(int x, int y, double d) override {
    out_->push_back({false, x, y, 0, 0, d});
    return FaultyBackend::tap(x, y, d);
  }
  bool swipe(int x1, int y1, int x2, int y2, double d) override {
    out_->push_back({true, x1, y1, x2, y2, d});
    return FaultyBackend::swipe(x1, y1, x2, y2, d);
  }

 private:
  std::vector<DeviceMove>* out_;
};

// A battle screen with the catalogue's markers (basic attack and joystick).
constexpr const char* kBattle =
    "apps: {com.tencent.tmgp.sgame: {start: 对战}}\n"
    "templates: {sizes: {tpl1689666416575.png: [70, 70], tpl1702267006237.png: [80, 80]}}\n"
    "screens:\n"
    "  对战:\n"
    "    show:\n"
    "      - {image: tpl1689666416575.png, at: [0.362, 0.2]}\n"
    "      - {image: tpl1702267006237.png, at: [-0.327, 0.16]}\n"
    "    touch: [{on: tpl1689666416575.png}]\n";
constexpr const char* kNoBattle =
    "apps: {com.tencent.tmgp.sgame: {start: 水晶}}\n"
    "screens:\n"
    "  水晶:\n"
    "    show: [{image: tpl1727237953837.png, at: [-0.008, -0.009]}]\n";

constexpr const char* kAttack = "tpl1689666416575.png";
constexpr const char* kStick = "tpl1702267006237.png";
constexpr const char* kFireball = "tpl1740116233645.png";
const char* const kSkills[] = {"tpl1740116215897.png", "tpl1740122028690.png", "tpl1740122054375.png"};
const char* const kItems[] = {"tpl1740121974421.png", "tpl1740124404016.png", "tpl1740122125475.png",
                              "买装备左", "买装备右", "tpl1740116206086.png"};

class InBattleTest : public testing::BattleFixture {
 protected:
  // testdata/battle.yaml, ending after `length` seconds, in `mode`, seeded.
  // Off 16:9 the screen is 1280x800 with the joystick and the attack button
  // drawn away from their recorded places.
  void start_battle(double length, const std::string& mode, uint64_t seed = 1, bool wide = true,
                    double shot_cost = 0.5) {
    Marks marks = {{"seconds: LENGTH", "seconds: " + std::to_string(length)}};
    if (!wide) {
      marks.push_back({"resolution: [960, 540]", "resolution: [1280, 800]"});
      marks.push_back({"at: [0.362, 0.2]}", "at: [0.33, 0.17]}"});
      marks.push_back({"at: [-0.327, 0.16]}", "at: [-0.36, 0.19]}"});
    }
    const std::string text = marked("battle.yaml", marks);
    moves_.clear();
    wrap_backend = [this](std::unique_ptr<tapforge::Backend> inner) -> std::unique_ptr<tapforge::Backend> {
      return std::make_unique<RecordingBackend>(std::move(inner), &moves_);
    };
    start_text(text, shot_cost);
    task_->对战模式 = mode;
    seed_draws(task_->rng, seed, task_->mynode);
    started_ = clock_.clock().now();
  }
  // Swipes that started on `target` of the battle screen.
  int swipe_hits(const std::string& target) const {
    int n = 0;
    for (const auto& e : trace("swipe"))
      if (e.field("name") == "对战" && e.field("target") == target) ++n;
    return n;
  }
  tapforge::Pixel record(const std::string& key) {
    auto p = task_->Tool->stored_pos(key);
    EXPECT_TRUE(p) << key;
    return p.value_or(tapforge::Pixel{-1, -1});
  }
  // Attack bursts as (taps, press time): runs of taps at the attack record
  // with one press time.
  std::vector<std::pair<int, double>> bursts() {
    const tapforge::Pixel spot = record("普攻pos(0)");
    std::vector<std::pair<int, double>> out;
    bool in_run = false;
    for (const DeviceMove& m : moves_) {
      const bool attack = !m.swipe && this->at(m, spot);
      if (attack && in_run && out.back().second == m.duration) {
        ++out.back().first;
      } else if (attack) {
        out.push_back({1, m.duration});
      }
      in_run = attack;
    }
    return out;
  }
  static bool at(const DeviceMove& m, tapforge::Pixel p) {
    return std::abs(m.x - p.first) <= 1 && std::abs(m.y - p.second) <= 1;
  }
  double elapsed() { return clock_.clock().now() - started_; }

  std::vector<DeviceMove> moves_;
  double started_ = 0;
};

TEST_F(InBattleTest, CheckAnswersAndRecordsUnlessGiftsOrRestartHoldTheScreen) {
  struct Case {
    const char* status;
    bool play;
    const char* scenario;
    bool found;
    const char* state;
    bool looks;
  };
  const Case cases[] = {
      {"对战状态", false, kBattle, true, "对战中", true},
      // Asked to play with no battle showing: the plain answer, no touch.
      {"对战状态", true, kNoBattle, false, "未知", true},
      // Under these statuses the screen is not even looked at.
      {"领取礼包", false, kBattle, false, "未知", false},
      {"重新启动", true, kBattle, false, "未知", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << c.play);
    start_text(c.scenario);
    vexa_task& t = *task_;
    t.当前状态 = c.status;
    t.更新界面记录("未知");
    const int shots = device_->screenshots();
    EXPECT_EQ(t.判断对战中(c.play), c.found) << log();
    EXPECT_EQ(t.当前界面, c.state);
    EXPECT_EQ(logged("判断对战中:正在对战"), c.found);
    EXPECT_EQ(device_->screenshots() > shots, c.looks);
    if (!c.looks) {
      EXPECT_TRUE(logged(std::string("判断对战中: 当前状态 =  ") + c.status + ", return False")) << log();
    }
    EXPECT_EQ(touches(), 0);
    EXPECT_TRUE(trace("swipe").empty());
    next_case();
  }
}

TEST_F(InBattleTest, DirectionsOfOneTurn) {
  struct Case {
    double r1, r2;
    SwipeVector bottom, middle, top, random;
  };
  const Case cases[] = {
      {0, 0, {0.2, 0.1}, {0.2, -0.25}, {0, -0.4}, {-0.3, -0.3}},
      {0.1, 0.05, {0.3, 0.15}, {0.3, -0.3}, {0.01, -0.45}, {0, -0.15}},
      {0.2, 0.2, {0.4, 0.3}, {0.4, -0.45}, {0.02, -0.6}, {0.3, 0.3}},  // the open end
  };
  auto near = [](SwipeVector a, SwipeVector b) {
    return std::abs(a.first - b.first) < 1e-12 && std::abs(a.second - b.second) < 1e-12;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.r1 << "," << c.r2);
    const BattleDirections d = battle_directions(c.r1, c.r2);
    EXPECT_TRUE(near(d.下路方向, c.bottom));
    EXPECT_TRUE(near(d.中路方向, c.middle));
    EXPECT_TRUE(near(d.上路方向, c.top));
    EXPECT_TRUE(near(d.随机方向, c.random));
    EXPECT_TRUE(near(d.随机反向, {-c.random.first, -c.random.second}));
  }
}

TEST_F(InBattleTest, DrawsReachBothEndsOfTheirRangesAndNoFurther) {
  start_text(kNoBattle);
  vexa_task& t = *task_;
  seed_draws(t.rng, 5, 0);
  // Every range the play draws from.
  const std::pair<int, int> ranges[] = {{0, 2}, {0, 12}, {1, 3}, {1, 4}, {1, 6}, {2, 5}, {3, 5}, {4, 8}, {4, 12}};
  for (auto [a, b] : ranges) {
    SCOPED_TRACE(::testing::Message() << a << ".." << b);
    int lo = b, hi = a;
    for (int i = 0; i < 2000; ++i) {
      const int v = t.randint(a, b);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, a);
    EXPECT_EQ(hi, b);
  }
  double lo = 1, hi = 0;
  for (int i = 0; i < 20000; ++i) {
    const double v = t.random_fraction();
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 0.0);
  EXPECT_LT(lo, 0.001);
  EXPECT_LT(hi, 1.0);
  EXPECT_GT(hi, 0.999);
  next_case();

  // In a play: bursts of 4 to 12 taps, each pressed under a quarter of a
  // second; the first charge lasts 4 to 8 whole seconds.
  start_battle(60, "5v5匹配", 11);
  ASSERT_TRUE(task_->判断对战中(true)) << log();
  const auto all = bursts();
  ASSERT_GT(all.size(), 20u);
  int fewest = 99, most = 0;
  for (auto [taps, pressed] : all) {
    fewest = std::min(fewest, taps);
    most = std::max(most, taps);
    EXPECT_GE(pressed, 0.0);
    EXPECT_LT(pressed, 0.25);
  }
  EXPECT_EQ(fewest, 4);
  EXPECT_EQ(most, 12);
  ASSERT_FALSE(moves_.empty());
  const DeviceMove& charge = moves_.front();
  EXPECT_TRUE(charge.swipe);
  EXPECT_GE(charge.duration, 4);
  EXPECT_LE(charge.duration, 8);
  EXPECT_EQ(charge.duration, std::floor(charge.duration));
  // Every move starts on the joystick and goes by at most 0.6 of the screen.
  const tapforge::Pixel stick = record("移动pos(0)");
  for (const DeviceMove& m : moves_) {
    if (!m.swipe || !at(m, stick)) continue;
    EXPECT_LE(std::abs(m.x2 - m.x), 0.4 * 960 + 1);
    EXPECT_LE(std::abs(m.y2 - m.y), 0.6 * 540 + 1);
  }
}

TEST_F(InBattleTest, SameSeedPlaysTheSameBattleAnotherSeedAnother) {
  std::vector<std::vector<DeviceMove>> plays;
  for (uint64_t seed : {42, 42, 43}) {
    start_battle(40, "人机闯关", seed);
    EXPECT_TRUE(task_->判断对战中(true)) << log();
    plays.push_back(moves_);
    next_case();
  }
  ASSERT_GT(plays[0].size(), 50u);
  EXPECT_TRUE(plays[0] == plays[1]);
  EXPECT_FALSE(plays[0] == plays[2]);
}

TEST_F(InBattleTest, EachModePlaysAndMovesAsItsStyleSays) {
  enum Steady { kNone, kBottom, kMiddle };
  struct Case {
    const char* mode;
    bool charge, escape, lanes;
    Steady steady;
    bool flame;          // random move and its reverse, fireball after each pass
    size_t reputation;   // swipes of the reputation moves after the battle
  };
  const Case cases[] = {
      {"5v5匹配", true, false, true, kBottom, false, 0},
      {"5v5排位", true, true, true, kBottom, false, 1},
      {"人机闯关", true, true, true, kMiddle, false, 1},
      {"火焰山", false, false, false, kNone, true, 2},
      {"梦境大乱斗", true, true, true, kBottom, false, 1},
      {"1v1人人", true, true, true, kMiddle, false, 1},
      {"3v3匹配", true, true, true, kMiddle, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    start_battle(30, c.mode, 3);
    vexa_task& t = *task_;
    EXPECT_TRUE(t.判断对战中(true)) << log();
    EXPECT_TRUE(logged("加速对战中:建议把自动买装备和自动技能加点打开,更真实一些"));
    EXPECT_EQ(logged("首次移动.冲呀!"), c.charge);
    EXPECT_EQ(logged("s-0.PVP长时间移动,快速脱离水晶"), c.escape);
    EXPECT_FALSE(logged("s-1.PVP长时间移动"));  // turn 0 only
    EXPECT_EQ(logged("s-0.随机移动,避免被墙卡住"), c.lanes);
    EXPECT_EQ(logged("s-0.保守的移动方向"), c.steady == kBottom);
    EXPECT_EQ(logged("s-0.激进的移动方向"), c.steady == kMiddle);
    EXPECT_EQ(logged("s-0.火焰山随机反向移动"), c.flame);
    EXPECT_TRUE(logged("s-0.快速普攻"));
    EXPECT_EQ(hits("对战", kFireball) > 0, c.flame);
    EXPECT_GT(hits("对战", kAttack), 0);
    EXPECT_GT(swipe_hits(kStick), 0);
    // The records stay for the reputation moves of the next waiting point.
    const size_t mark = moves_.size();
    clear_log();
    t.无脑移动保护信誉分();
    const std::vector<DeviceMove> after(moves_.begin() + mark, moves_.end());
    const tapforge::Pixel stick = record("移动pos(0)");
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](const DeviceMove& m) {
                return m.swipe && at(m, stick);
              }), static_cast<long>(c.reputation));
    EXPECT_EQ(logged(std::string(c.mode) + ":无脑移动保护信誉分中...."), c.reputation > 0) << log();
    EXPECT_FALSE(logged("未积累有效数据"));
    // 火焰山 first throws a fireball.
    const tapforge::Pixel ball = t.Tool->cal_record_pos(*t.图片->对战火球按钮->record_pos);
    EXPECT_EQ(!after.empty() && !after.front().swipe && at(after.front(), ball), c.flame);
    next_case();
  }
}

TEST_F(InBattleTest, PlayEndsWithTheBattleASyncFileTheGuardOrAfter1800Seconds) {
  enum Setup { kNothing, kSyncFile, kRelogin };
  struct Case {
    const char* name;
    double length;
    Setup setup;
    double shot_cost;
    bool result;
    int least_passes, most_passes;
    double least_seconds, most_seconds;
    bool request;  // "对战中游戏时间过长,大概率卡死了"
  };
  const Case cases[] = {
      // Over just after the first look: one pass, then the second test ends it.
      {"over at once", 10.8, kNothing, 0.5, true, 1, 1, 0, 60, false},
      {"over later", 60, kNothing, 0.5, true, 2, 1 << 20, 49, 120, false},
      // Another node's request: out at the first pass, before any turn.
      {"sync file", 100000, kSyncFile, 0.5, true, 0, 0, 0, 30, false},
      // The guard, consulted once a minute, finds the relogin file.
      {"guard", 100000, kRelogin, 5, false, 1, 1 << 20, 60, 130, false},
      {"too long", 100000, kNothing, 30, false, 2, 1 << 20, 1800, 1900, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_battle(c.length, "人机闯关", 9, true, c.shot_cost);
    vexa_task& t = *task_;
    if (c.setup == kSyncFile) t.Tool->touch同步文件(t.Tool->辅助同步文件(), "test");
    if (c.setup == kRelogin) tapforge::touchfile(t.重新登录FILE, "");
    EXPECT_EQ(t.判断对战中(true), c.result) << log();
    const int passes = count("s-0.快速普攻");
    EXPECT_GE(passes, c.least_passes);
    EXPECT_LE(passes, c.most_passes);
    EXPECT_GE(elapsed(), c.least_seconds);
    EXPECT_LE(elapsed(), c.most_seconds);
    EXPECT_EQ(logged("对战中游戏时间过长,大概率卡死了"), c.request);
    if (c.request) {
      EXPECT_TRUE(sync_requested());
      // The lane change is due at most every 240 s, the first time at once.
      EXPECT_LE(count("对局太久了, 换条分路去吧"), 1 + 1900 / 240);
      EXPECT_GE(count("对局太久了, 换条分路去吧"), 2);
    }
    if (c.setup == kRelogin) {
      EXPECT_TRUE(t.Tool->存在同步文件(t.Tool->独立同步文件()));
    }
    next_case();
  }
}

TEST_F(InBattleTest, OffSixteenByNineOnlyMovesAndAttacksOnTheButtonsFound) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    // Long enough for a few dozen passes, now that every gesture takes its time.
    start_battle(1200, "5v5排位", 21, wide);
    vexa_task& t = *task_;
    ASSERT_EQ(t.分辨率16v9, wide);
    EXPECT_TRUE(t.判断对战中(true)) << log();
    // Attacks and moves land on the buttons as drawn.
    EXPECT_GT(hits("对战", kAttack), 20);
    // Every swipe starts on the joystick, or on a skill it aims.
    for (const auto& e : trace("swipe")) {
      if (e.field("name") != "对战") continue;
      const std::string on = e.field("target");
      const bool skill = std::find(std::begin(kSkills), std::end(kSkills), on) != std::end(kSkills);
      EXPECT_TRUE(on == kStick || (wide && skill)) << on << " at " << e.field("x") << "," << e.field("y");
    }
    EXPECT_GT(swipe_hits(kStick), 10);
    if (!wide) {
      // Drawn at (0.33, 0.17) and (-0.36, 0.19) of a 1280x800 screen.
      EXPECT_NEAR(record("普攻pos(0)").first, 640 + 0.33 * 1280, 3);
      EXPECT_NEAR(record("普攻pos(0)").second, 400 + 0.17 * 1280, 3);
      EXPECT_NEAR(record("移动pos(0)").first, 640 - 0.36 * 1280, 3);
      EXPECT_NEAR(record("移动pos(0)").second, 400 + 0.19 * 1280, 3);
    }
    int skills = 0, items = 0, aimed = 0;
    for (const char* s : kSkills) skills += hits("对战", s), aimed += swipe_hits(s);
    for (const char* s : kItems) items += hits("对战", s);
    EXPECT_EQ(skills > 0, wide);
    EXPECT_EQ(items > 0, wide);
    EXPECT_EQ(aimed > 0, wide);
    // Each aimed skill drags from the button it chose, not from the first
    // one ever stored.
    if (wide) {
      for (const char* s : kSkills) EXPECT_GT(swipe_hits(s), 0) << s;
    }
    // An aimed skill drags towards the middle lane.
    for (const auto& e : trace("swipe")) {
      if (std::find(std::begin(kSkills), std::end(kSkills), e.field("target")) == std::end(kSkills)) continue;
      const double dx = (*e.number("x2") - *e.number("x")) / 960, dy = (*e.number("y2") - *e.number("y")) / 540;
      EXPECT_GE(dx, 0.2 - 0.002);
      EXPECT_LT(dx, 0.4 + 0.002);
      EXPECT_LE(dy, -0.25 + 0.002);
      EXPECT_GT(dy, -0.45 - 0.002);
    }
    next_case();
  }
}

TEST_F(InBattleTest, ReputationMovesByModeAndRecords) {
  struct Case {
    const char* mode;
    bool records;
    size_t swipes;
    bool attacks;
    const char* line;
  };
  const Case cases[] = {
      {"5v5匹配", true, 0, false, nullptr},
      {"人机闯关", true, 1, true, "人机闯关:无脑移动保护信誉分中...."},
      {"火焰山", true, 2, true, "火焰山:无脑移动保护信誉分中...."},
      {"5v5排位", false, 0, false, "未积累有效数据, 须在本局对战结束后才支持: 无脑移动保护信誉分"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    start_text(kBattle);
    vexa_task& t = *task_;
    t.rng.seed(7);
    t.对战模式 = c.mode;
    if (c.records) {
      t.Tool->var_dict["移动pos(0)"] = tapforge::Value::List{166, 424};
      t.Tool->var_dict["普攻pos(0)"] = tapforge::Value::List{827, 462};
    }
    t.无脑移动保护信誉分();
    EXPECT_EQ(trace("swipe").size(), c.swipes);
    if (c.line) {
      EXPECT_TRUE(logged(c.line)) << log();
    }
    // The attack burst: 4 to 12 taps on the basic attack.
    const int attack_hits = hits("对战", "tpl1689666416575.png");
    if (c.attacks) {
      EXPECT_GE(attack_hits, 4);
      EXPECT_LE(attack_hits, 12);
    } else {
      EXPECT_EQ(attack_hits, 0);
    }
    next_case();
  }
}

// The auto-battler: a purse to touch while the battle lasts.
constexpr const char* kAutoBattler =
    "apps: {com.tencent.tmgp.sgame: {start: 模拟战}}\n"
    "screens:\n"
    "  模拟战:\n"
    "    show:\n"
    "      - {image: tpl1690546926096.png, at: [-0.416, -0.076]}\n"
    "      - {image: tpl1690546610171.png, at: [0.391, 0.216], id: purse}\n"
    "    touch: [{on: purse}]\n"
    "    after: {seconds: LENGTH, go: 结束}\n"
    "  结束:\n"
    "    show: [{image: tpl1727237953837.png, at: [-0.008, -0.009]}]\n";

TEST_F(InBattleTest, AutoBattlerCollectsCoinsUntilTheBattleEndsOrStops) {
  struct Case {
    const char* name;
    double length;
    bool purse;
    bool relogin;
    bool result;
    double least_seconds, most_seconds;
  };
  const Case cases[] = {
      {"battle ends", 128, true, false, true, 100, 200},  // it ends in a pass's 10 s wait
      {"purse gone", 100000, false, false, false, 0, 20},
      {"guard fails", 100000, true, true, true, 0, 60},
      // Past 1200 s it gives up playing, with no request.
      {"too long", 100000, true, false, true, 1200, 1300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Marks marks = {{"seconds: LENGTH", "seconds: " + std::to_string(c.length)}};
    if (!c.purse) {
      marks.push_back({"      - {image: tpl1690546610171.png, at: [0.391, 0.216], id: purse}\n", ""});
      marks.push_back({"    touch: [{on: purse}]\n", ""});
    }
    start_text(fill_marks(kAutoBattler, marks));
    vexa_task& t = *task_;
    t.对战模式 = "模拟战";
    if (c.relogin) tapforge::touchfile(t.重新登录FILE, "");
    const double from = clock_.clock().now();
    EXPECT_EQ(t.判断对战中(true), c.result) << log();
    EXPECT_EQ(t.当前界面, c.name == std::string("battle ends") ? "未知" : "对战中_模拟战");
    EXPECT_TRUE(logged("处理对战中"));
    EXPECT_EQ(hits("模拟战", "purse") > 0, c.purse);
    EXPECT_GE(clock_.clock().now() - from, c.least_seconds);
    EXPECT_LE(clock_.clock().now() - from, c.most_seconds);
    EXPECT_EQ(sync_requested(), c.relogin);
    next_case();
  }
}

}  // namespace
}  // namespace kelvane
