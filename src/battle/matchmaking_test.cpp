// Matchmaking on the in-process simulated device and a manual clock: the
// whole road from the room to the battle, a lane conflict, a match never
// found, a sync request, a battle found at the 30 s test, and the team
// meetings that a partner's request ends.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "battle_test_fixture.h"
#include "meetings.h"

namespace kelvane {
namespace {

// A device on which the game no longer starts (once `refuse` is set).
class RefusingStart : public tapforge::FaultyBackend {
 public:
  using FaultyBackend::FaultyBackend;
  bool start_app(const std::string& p) override { return !refuse && FaultyBackend::start_app(p); }
  bool refuse = false;
};

class MatchmakingTest : public testing::BattleFixture {
 protected:
  // Matching ends after `accept_after` seconds at `found` (the accept button,
  // or a battle straight away).
  void start_match(int accept_after, const std::string& portrait_goes = "选英雄",
                   const std::string& found = "确认匹配", const std::string& pick = "选英雄") {
    start_text(marked("match.yaml", {{"seconds: ACCEPT", "seconds: " + std::to_string(accept_after)},
                                     {"go: PORTRAIT", "go: " + portrait_goes},
                                     {"go: FOUND", "go: " + found},
                                     {"go: PICK", "go: " + pick}}));
  }
  // Seconds after the start at which rule `index` of `screen` was hit.
  std::vector<double> hit_times(const std::string& screen, int index) {
    std::vector<double> out;
    for (const auto& e : trace("touch"))
      if (e.field("name") == screen && e.field("rule") == std::to_string(index))
        out.push_back(e.t - start_);
    return out;
  }
  double start_ = 0;
};

TEST_F(MatchmakingTest, RoomToBattleWithOneCheerAndTheConflictReserve) {
  for (bool conflict : {false, true}) {
    SCOPED_TRACE(conflict);
    start_match(20, conflict ? "冲突" : "选英雄");
    vexa_task& t = *task_;
    EXPECT_FALSE(t.进行人机匹配()) << log();
    const auto seen = screens();
    EXPECT_EQ(seen.back(), "对战") << log();
    EXPECT_EQ(hits("房间", "tpl1689666117573.png"), 1);
    EXPECT_EQ(hits("确认匹配", "tpl1689666290543.png"), 1);
    EXPECT_EQ(hits("选英雄", "tpl1689665490071.png"), 1);  // main lane tab
    EXPECT_EQ(hits("选英雄", "tpl1701573854122.png"), 1);  // main portrait
    EXPECT_EQ(logged("分路冲突，切换英雄"), conflict);
    const std::string confirmed_on = conflict ? "换英雄" : "选英雄";
    EXPECT_EQ(hits(confirmed_on, "tpl1689666339749.png"), 1) << log();
    if (conflict) {
      EXPECT_EQ(hits("换英雄", "tpl1689665577871.png"), 1);  // reserve lane tab
      EXPECT_EQ(hits("换英雄", "tpl1701759712161.png"), 1);  // reserve portrait
    }
    // A 60 s load: one cheer, its line about every 5 s, not once per screenshot.
    EXPECT_EQ(hits("加载", "zone"), 1);
    EXPECT_GE(count("加载游戏中....."), 2);
    EXPECT_LE(count("加载游戏中....."), 14) << log();
    EXPECT_FALSE(sync_requested());
    next_case();
  }
}

TEST_F(MatchmakingTest, NoMatchRepressesEveryThreeMinutesAndGivesUpAt480) {
  start_match(99999);
  vexa_task& t = *task_;
  start_ = tapforge::now();
  EXPECT_TRUE(t.进行人机匹配()) << log();
  // The owner's second start touch, then the re-presses.
  const auto repress = hit_times("匹配中", 0);
  ASSERT_EQ(repress.size(), 3u) << log();
  EXPECT_NEAR(repress[0], 1, 2);
  EXPECT_NEAR(repress[1], 180, 5);
  EXPECT_NEAR(repress[2], 360, 5);
  const auto cancel = hit_times("匹配中", 1);
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_NEAR(cancel[0], 480, 5);
  EXPECT_TRUE(logged("再次点击确定匹配/3min"));
  EXPECT_NE(text_of(t.Tool->独立同步文件()).find("超时太久,退出匹配"), std::string::npos);
}

TEST_F(MatchmakingTest, SyncRequestCancelsAndEarlyBattleSkipsHeroAndLoading) {
  // A request raised while matching: cancelled at once.
  start_match(99999);
  device_->on_shot = [this](int n) {
    if (n == 30) tapforge::touch同步文件(tapforge::独立同步文件(0), "test");
  };
  EXPECT_TRUE(task_->进行人机匹配());
  EXPECT_EQ(rule_hits("匹配中", 1), 1);
  EXPECT_EQ(screens().back(), "房间");
  next_case();

  // The battle begins without the grid: found by the 30 s test, which makes
  // one reputation move from the stick (a mode that makes them).
  start_match(20, "选英雄", "对战");
  task_->对战模式 = "人机闯关";
  task_->Tool->var_dict["移动pos(0)"] = tapforge::Value::List{100, 400};
  EXPECT_FALSE(task_->进行人机匹配()) << log();
  EXPECT_TRUE(logged("对战状态检测/30s")) << log();
  for (const auto& s : screens()) EXPECT_NE(s, "加载");
  const auto swipes = trace("swipe");
  ASSERT_EQ(swipes.size(), 1u) << log();
  EXPECT_EQ(swipes[0].field("name"), "对战");
  EXPECT_EQ(*swipes[0].number("x"), 100);
  EXPECT_EQ(*swipes[0].number("y"), 400);
}

// A game that opens no more: matching is not cancelled by a touch, which
// would land on the home screen.
TEST_F(MatchmakingTest, CrashedGameGetsNoCancelTouch) {
  RefusingStart* device = nullptr;
  wrap_backend = [&](std::unique_ptr<tapforge::Backend> inner) {
    auto d = std::make_unique<RefusingStart>(std::move(inner));
    device = d.get();
    return d;
  };
  start_text(marked("match.yaml", {{"seconds: ACCEPT", "seconds: 99999"},
                                   {"go: PORTRAIT", "go: 选英雄"},
                                   {"go: FOUND", "go: 确认匹配"},
                                   {"go: PICK", "go: 选英雄"}}) +
             "events:\n  - {at: 60, crash: com.tencent.tmgp.sgame}\n");
  ASSERT_TRUE(device);
  device->refuse = true;
  EXPECT_TRUE(task_->进行人机匹配()) << log();
  EXPECT_NE(own_request().find("无法打开游戏, 可能闪退"), std::string::npos) << own_request();
  // The cancel place of the room, (0.121, -0.263).
  for (const auto& e : trace("touch")) {
    if (e.field("name") != "launcher") continue;
    EXPECT_FALSE(std::abs(*e.number("x") - (480 + 0.121 * 960)) < 3 && std::abs(*e.number("y") - (270 - 0.263 * 960)) < 3)
        << "cancel touched on the launcher at " << e.t;
  }
}

TEST_F(MatchmakingTest, TeamMeetingsEndOnThePartnersRequest) {
  // Node 0 of two; its partner's request comes while it is on the way to a
  // meeting, or is there before it.
  for (bool room_entry : {true, false}) {
    SCOPED_TRACE(room_entry);
    start_match(20);
    vexa_task& t = *task_;
    t.totalnode = t.totalnode_bak = t.Tool->totalnode = 2;
    t.组队模式 = true;
    tapforge::Settings::totalnode = 2;
    if (room_entry) {
      device_->on_shot = [](int n) {
        if (n == 1) tapforge::touch同步文件(tapforge::辅助同步文件(), "partner");
      };
      EXPECT_TRUE(t.进入对战房间()) << log();
    } else {
      tapforge::touch同步文件(tapforge::辅助同步文件(), "partner");
      EXPECT_TRUE(t.进行人机匹配()) << log();
    }
    EXPECT_EQ(hits("房间", "tpl1689666117573.png"), 0);
    tapforge::Settings::totalnode = 1;
    next_case();
  }
}

TEST_F(MatchmakingTest, RankedAcceptsOnThePortraitsSweepsThemAndCheersEarly) {
  start_match(20, "选英雄", "确认匹配", "排位选人");
  vexa_task& t = *task_;
  t.对战模式 = "5v5排位";
  t.选择英雄 = false;
  EXPECT_FALSE(t.进行人机匹配()) << log();
  EXPECT_EQ(screens().back(), "对战");
  EXPECT_TRUE(logged("不选择英雄, 则sleep一会"));
  // The ranked portrait, then again after each of the five touches along its row.
  EXPECT_EQ(hits("排位选人", "tpl1761892536042.png"), 6);
  // The early cheer of the 30 s watch, and the loading wait's own.
  EXPECT_EQ(hits("加载", "zone"), 2);
  for (const auto& s : screens()) EXPECT_NE(s, "选英雄");
}

}  // namespace
}  // namespace kelvane
