// The lobby's reward pages on the simulated game: each routine collects its
// page's gift once, gives up within its bound where a page element never
// shows, and touches what its page needs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "reward_test_fixture.h"

namespace kelvane {
namespace {

using Routine = std::function<bool(vexa_task&)>;

class LobbyRewardsTest : public testing::RewardFixture {
 protected:
  // Virtual seconds of the day at which each attempt of the routine began.
  std::vector<int> attempt_times(const std::string& routine) {
    std::vector<int> out;
    const std::regex line("\\[\\d\\d-\\d\\d (\\d\\d):(\\d\\d):(\\d\\d)\\][^\\n]*set_timelimit: " + routine + "\\.运行\\.");
    const std::string text = log();
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
      out.push_back(std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]));
    return out;
  }
  // Touches at the pixel of a recorded position, within a few pixels.
  int touches_at(double x, double y) const {
    const double px = 480 + x * 960, py = 270 + y * 960;
    int n = 0;
    for (const auto& e : trace("touch"))
      if (std::abs(*e.number("x") - px) <= 2 && std::abs(*e.number("y") - py) <= 2) ++n;
    return n;
  }
};

TEST_F(LobbyRewardsTest, EachRoutineCollectsItsGiftOnceAndBacksOut) {
  struct Case {
    const char* routine;
    Routine run;
    const char* gift;
    bool result;
  };
  const std::vector<Case> cases = {
      {"商城免费礼包", [](vexa_task& t) { return t.商城免费礼包(); }, "商城免费礼包", true},
      {"战队礼包", [](vexa_task& t) { return t.战队礼包(); }, "战队礼包", true},
      {"回忆礼册S41", [](vexa_task& t) { return t.回忆礼册S41(); }, "回忆礼册", false},
      {"活动入口", [](vexa_task& t) { return t.活动入口(); }, "活动", true},
      {"祈愿入口", [](vexa_task& t) { return t.祈愿入口(); }, "祈愿", true},
      {"灵宝礼包", [](vexa_task& t) { return t.灵宝礼包(); }, "灵宝", true},
      {"战令入口", [](vexa_task& t) { return t.战令入口(); }, "战令", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    start();
    EXPECT_EQ(c.run(*task_), c.result) << log();
    EXPECT_EQ(collected(c.gift), 1) << log();
    EXPECT_EQ(screens().back(), "大厅");
    EXPECT_FALSE(logged("超时")) << log();
    EXPECT_FALSE(logged("找不到")) << log();
    EXPECT_FALSE(sync_requested());
    next_case();
  }
}

TEST_F(LobbyRewardsTest, MissingPageElementsGiveUpWithinTheBound) {
  struct Case {
    const char* variant;
    const char* routine;
    Routine run;
    int n;      // attempts 0..n run at most
    int limit;  // seconds from the first attempt
    bool result;
    const char* line;  // printed by every attempt
  };
  const std::vector<Case> cases = {
      {"no-expand", "战队礼包", [](vexa_task& t) { return t.战队礼包(); }, 3, 600, true,
       "找不到展开战队, 可能没有加战队或者识别错误"},
      {"no-shop", "商城免费礼包", [](vexa_task& t) { return t.商城免费礼包(); }, 10, 600, false,
       "未检测到商城界面, 重新进入商城"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    start({c.variant});
    EXPECT_EQ(c.run(*task_), c.result) << log();
    const auto starts = attempt_times(c.routine);
    ASSERT_FALSE(starts.empty()) << log();
    EXPECT_LE(static_cast<int>(starts.size()), c.n + 1) << log();
    EXPECT_LE(starts.back() - starts.front(), c.limit) << log();
    EXPECT_EQ(count(c.line), static_cast<int>(starts.size())) << log();
    EXPECT_TRUE(std::regex_search(log(), std::regex(std::string(c.routine) + "\\.运行\\.\\d+\\.次\\.{11}超时")))
        << log();
    EXPECT_FALSE(sync_requested());
    next_case();
  }
}

TEST_F(LobbyRewardsTest, PageWithoutItsBackButtonGoesOnAtTheThirdAttempt) {
  start({"no-back"});
  EXPECT_TRUE(task_->活动入口());
  EXPECT_EQ(count("[活动入口]: 找不到返回按钮, 可能进入错误界面或者代码需要更新了"), 3) << log();
  EXPECT_EQ(attempt_times("活动入口").size(), 3u);
  // Each attempt touched the page's position from the lobby; the third the tabs.
  EXPECT_EQ(touches_at(0.464, 0.014), 3);
  for (int i = 20; i > -14; i -= 7) EXPECT_EQ(touches_at(-0.4, i / 100.0), 1) << i;
  EXPECT_EQ(collected("活动"), 1);
}

TEST_F(LobbyRewardsTest, AlbumByPositionIn16v9ElseMatchedWithItsRecordDropped) {
  start();
  ASSERT_TRUE(task_->分辨率16v9);
  task_->回忆礼册S41();
  // Twenty passes over the three rows, in turn.
  EXPECT_EQ(touches_at(0.421, -0.122), 7);
  EXPECT_EQ(touches_at(0.421, -0.007), 7);
  EXPECT_EQ(touches_at(0.421, 0.108), 6);
  EXPECT_EQ(touches_at(-0.47, -0.248), 3);  // the forced backs
  EXPECT_TRUE(logged("礼册不领取,下次进入会被动领取"));
  next_case();

  // Not 16:9, and no album icon in the lobby: every attempt retries; from
  // the fifth the stored position is dropped before matching.
  start({"no-album"});
  task_->分辨率16v9 = false;
  task_->Tool->store_pos("大厅回忆礼册", {10, 10});
  // Attempts counted by their bound's line while the record was there: it
  // lasts through the fourth, and the fifth drops it before it looks.
  int last_with_record = 0;
  device_->on_shot = [&](int) {
    if (task_->Tool->stored_pos("大厅回忆礼册")) last_with_record = count("set_timelimit: 回忆礼册S41.运行.");
  };
  EXPECT_TRUE(task_->回忆礼册S41());
  device_->on_shot = nullptr;
  EXPECT_EQ(last_with_record, 4) << log();
  EXPECT_EQ(attempt_times("回忆礼册S41").size(), 11u) << log();
  EXPECT_FALSE(task_->Tool->stored_pos("大厅回忆礼册"));
  EXPECT_TRUE(logged("回忆礼册S41.运行.11.次...........超时")) << log();
  EXPECT_EQ(touches_at(0.421, -0.122), 0);
}

}  // namespace
}  // namespace kelvane
