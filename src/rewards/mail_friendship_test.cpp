// Mail, friendship and league rewards on the simulated game.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reward_test_fixture.h"

namespace kelvane {
namespace {

class MailFriendshipTest : public testing::RewardFixture {};

TEST_F(MailFriendshipTest, MailClaimsFriendAndSystemGiftsThenGoesStraightToSystemMail) {
  start();
  EXPECT_TRUE(task_->每日礼包_邮件礼包());
  EXPECT_EQ(collected("好友邮件"), 1) << log();
  EXPECT_EQ(collected("系统邮件"), 1) << log();
  EXPECT_EQ(screens().back(), "大厅");
  EXPECT_TRUE(logged("当前[每日礼包_邮件礼包]功能仅适配至[2025年10月01日],后续时间可能无法使用"));
  // Nothing left to claim from friends: on to the system mail at once.
  clear_log();
  EXPECT_TRUE(task_->每日礼包_邮件礼包());
  EXPECT_EQ(collected("好友邮件"), 1);
  EXPECT_EQ(screens().back(), "大厅");
  EXPECT_FALSE(logged("没有找到系统邮件")) << log();
  EXPECT_FALSE(logged("超时")) << log();
}

TEST_F(MailFriendshipTest, MissingMailTabsRetryFromTheLobbyWithinTheBound) {
  struct Case {
    const char* variant;
    const char* line;  // "" when the attempt prints none
  };
  for (const Case c : {Case{"no-mail", "未检测到邮件界面"}, Case{"no-received", ""}}) {
    SCOPED_TRACE(c.variant);
    start({c.variant});
    task_->Tool->store_pos("邮件图标", {1, 1});
    // A stored friend-mail tab is touched without a search while it lasts.
    task_->Tool->store_pos("好友邮件", {5, 5});
    EXPECT_TRUE(task_->每日礼包_邮件礼包());
    EXPECT_TRUE(logged("每日礼包_邮件礼包.运行.11.次...........超时")) << log();
    if (*c.line) {
      EXPECT_EQ(count(c.line), 11);
    }
    // A received tab that never shows: from the third attempt the stored
    // tab positions are dropped.
    const bool dropped = std::string(c.variant) == "no-received";
    EXPECT_EQ(!task_->Tool->stored_pos("邮件图标"), dropped);
    if (dropped) {
      EXPECT_FALSE(task_->Tool->stored_pos("好友邮件")) << log();
    }
    // Attempts 1 to 3 touched the stored tab; the third dropped it.
    int stored_touches = 0;
    for (const auto& e : trace("touch")) stored_touches += *e.number("x") == 5 && *e.number("y") == 5;
    EXPECT_EQ(stored_touches, dropped ? 3 : 0) << log();
    EXPECT_EQ(collected("系统邮件"), 0);
    EXPECT_FALSE(sync_requested());
    next_case();
  }
}

// Regression: the confirm loop's timer was never started, so a first check
// found it due and every mail run gave up the loop after one confirm.
TEST_F(MailFriendshipTest, SystemGiftConfirmLoopRunsItsFiveMinutesOnEachAttempt) {
  start({"confirms"}, 1);
  task_->Tool->timedict.erase("领邮件礼包");
  EXPECT_TRUE(task_->每日礼包_邮件礼包());
  // When the loop first gave up, and how many confirms it touched till then.
  const std::string text = log();
  const size_t at = text.find("领邮件礼包超时.....");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t line = text.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
  const auto stop = tapforge::parse_local_time("2026-" + text.substr(line + 1, 14));
  ASSERT_TRUE(stop) << text.substr(line, 20);
  double first = 0;
  int confirms = 0;
  for (const auto& e : trace("touch")) {
    if (e.field("name") != "系统邮件" || std::abs(*e.number("y") - (270 + 0.165 * 960)) > 2) continue;
    if (e.t > *stop + 1) break;
    if (!first) first = e.t;
    ++confirms;
  }
  EXPECT_GT(confirms, 10) << log();
  EXPECT_GE(*stop - first, 290);
  EXPECT_TRUE(logged("领邮件礼包超时.....")) << log();
  EXPECT_FALSE(sync_requested());
}

TEST_F(MailFriendshipTest, FriendshipClaimsCoinsAndExchangesOnlyWhatIsSwitchedOn) {
  struct Case {
    const char* name;
    std::vector<bool vexa_task::*> on;
    int lottery;  // 积分夺宝 collections
    const char* last_screen;
  };
  const std::vector<Case> cases = {
      {"all off", {}, 0, "兑换"},
      // The inscription fragments are not on the page: skipped.
      {"lottery, inscription", {&vexa_task::友情礼包_积分夺宝, &vexa_task::友情礼包_铭文碎片}, 1, "兑换"},
      // A chest ends with the forced back, whatever it exchanged.
      {"skin chest", {&vexa_task::友情礼包_皮肤宝箱}, 0, "大厅"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    for (auto s : c.on) (*task_).*s = true;
    const double t0 = tapforge::now();
    task_->友情礼包();
    EXPECT_TRUE(logged_in_order({"当前[友情礼包]功能仅适配至", "友情礼包", "对战友情币"})) << log();
    EXPECT_EQ(collected("友情币"), 1) << log();
    EXPECT_EQ(collected("积分夺宝"), c.lottery) << log();
    EXPECT_EQ(screens().back(), c.last_screen);
    if (std::string(c.name) == "skin chest") {
      EXPECT_GE(tapforge::now() - t0, 15 + 5 + 5);
    }
    next_case();
  }
}

TEST_F(MailFriendshipTest, LeagueOnlySaysItIsNoLongerMaintained) {
  start();
  const size_t touches = trace("touch").size();
  const double t0 = tapforge::now();
  task_->KPL每日观赛(3, 60);
  EXPECT_EQ(count("自S39赛季更新, 该[KPL每日观赛]功能停止维护"), 1);
  EXPECT_EQ(trace("touch").size(), touches);
  EXPECT_EQ(tapforge::now(), t0);
}

}  // namespace
}  // namespace kelvane
