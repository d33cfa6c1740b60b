// The battle checks and the reputation moves on the in-process simulated
// device: what the checks answer and record, when they leave the screen
// alone, and which modes move and attack, from which records.
#include <gtest/gtest.h>

#include "battle_test_fixture.h"

namespace kelvane {
namespace {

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

class InBattleTest : public testing::BattleFixture {};

TEST_F(InBattleTest, CheckAnswersAndRecordsUnlessGiftsOrRestartHoldTheScreen) {
  struct Case {
    const char* status;
    bool play;
    bool found;
    const char* state;
  };
  const Case cases[] = {
      {"对战状态", false, true, "对战中"},
      // Asked to play, it answers as the check in this build.
      {"对战状态", true, true, "对战中"},
      {"领取礼包", false, false, "未知"},
      {"重新启动", true, false, "未知"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << c.play);
    start_text(kBattle);
    vexa_task& t = *task_;
    t.当前状态 = c.status;
    t.更新界面记录("未知");
    EXPECT_EQ(t.判断对战中(c.play), c.found) << log();
    EXPECT_EQ(t.当前界面, c.state);
    EXPECT_EQ(logged("判断对战中:正在对战"), c.found);
    EXPECT_EQ(touches(), 0);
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

}  // namespace
}  // namespace kelvane
