// The entertainment modes' room entry inside whole battle cycles, on the
// in-process simulated device and the manual clock (testdata/entertainment.yaml):
// the dream melee's entry, its failures and what they forget, its hero-less
// matchmaking; the auto-battler's pages before its invite button, its
// acceptance and end, and a frozen battle; the bounds of every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "battle_test_fixture.h"
#include "clock.h"
#include "meetings.h"

namespace kelvane {
namespace {

const char* const kLobbyKeys[] = {"大厅娱乐模式", "梦境大乱斗图标", "梦境大乱斗图标人机", "王者模拟战图标",
                                  "模拟战.邀请好友"};

class EntertainmentTest : public testing::BattleFixture {
 protected:
  // The scenario with its marks replaced; unnamed marks take their defaults.
  void start_with(std::map<std::string, std::string> marks, const std::string& extra = "", double shot_cost = 0.5) {
    const std::map<std::string, std::string> defaults = {{"LIST", "娱乐模式"},      {"SIMPAGES", "模拟战大厅"},
                                                         {"DREAM", "梦境入口"},     {"ENTRY", "梦境房间"},
                                                         {"PAGES", "1"},            {"SIMBATTLE", "60"}};
    for (const auto& [mark, value] : defaults) marks.emplace(mark, value);
    // Where each mark stands: its key and what closes it.
    const std::map<std::string, std::pair<std::string, std::string>> forms = {
        {"LIST", {"go", "}"}},    {"SIMPAGES", {"go", "}"}}, {"DREAM", {"go", "}"}},
        {"ENTRY", {"go", "}"}},   {"PAGES", {"from", ","}}, {"SIMBATTLE", {"seconds", ","}}};
    std::vector<std::pair<std::string, std::string>> fill;
    for (const auto& [mark, value] : marks) {
      const auto& [key, end] = forms.at(mark);
      fill.push_back({key + ": " + mark + end, key + ": " + value + end});
    }
    start_text(marked("entertainment.yaml", fill) + extra, shot_cost);
    t0_ = tapforge::now();
    snapshot_.reset();
  }
  // Takes, at the first look after the retry through the lobby began, which
  // position records exist; then, when asked, raises a request that ends the
  // cycle there.
  void snapshot_at_retry(bool then_stop) {
    device_->on_shot = [this, then_stop](int) {
      if (snapshot_ || !logged("单人进入对战房间.尝试进入大厅1")) return;
      snapshot_.emplace();
      for (const char* key : kLobbyKeys) (*snapshot_)[key] = task_->Tool->stored_pos(key).has_value();
      if (then_stop) tapforge::touch同步文件(tapforge::独立同步文件(0), "test");
    };
  }
  std::vector<double> touch_times(const std::string& screen, const std::string& target) {
    std::vector<double> out;
    for (const auto& e : trace("touch"))
      if (e.field("name") == screen && e.field("target") == target) out.push_back(e.t);
    return out;
  }
  double elapsed() const { return tapforge::now() - t0_; }

  double t0_ = 0;
  std::optional<std::map<std::string, bool>> snapshot_;
};

TEST_F(EntertainmentTest, DreamMeleeCycleEntersPicksNoHeroAndCheersOnTheLoadingScreen) {
  start_with({});
  vexa_task& t = *task_;
  t.对战模式 = "梦境大乱斗";
  t.选择英雄 = false;
  t.进行对战循环();
  EXPECT_TRUE(logged("单人进入对战房间_梦境大乱斗0"));
  EXPECT_FALSE(logged("单人进入对战房间_梦境大乱斗1")) << log();
  EXPECT_TRUE(visited({"大厅", "娱乐模式", "梦境入口", "梦境房间", "梦境确认", "梦境英雄", "加载", "对战", "梦境结算",
                       "梦境房间"}))
      << log();
  EXPECT_EQ(screens().back(), "梦境房间");
  // The touches learned their places.
  for (const char* key : {"大厅娱乐模式", "梦境大乱斗图标", "梦境大乱斗图标人机"}) EXPECT_TRUE(t.Tool->stored_pos(key)) << key;
  // No hero touched; the cheer came from the 30 s look for the loading
  // screen, before the loading wait's own.
  EXPECT_TRUE(logged("不选择英雄, 则sleep一会"));
  for (const char* hero : {"tpl1689665490071.png", "tpl1689665577871.png", "tpl1701573854122.png", "tpl1701759712161.png"})
    EXPECT_EQ(hits("梦境英雄", hero), 0) << hero;
  EXPECT_EQ(hits("加载", "加油"), 2) << log();
  EXPECT_TRUE(logged("梦境大乱斗: 正在检测加载界面...."));
  // Out through the continue page.
  EXPECT_EQ(hits("梦境结算", "tpl1690545762580.png"), 1);
  EXPECT_FALSE(sync_requested()) << own_request();
}

TEST_F(EntertainmentTest, DreamMeleeEntryFailuresForgetWhatLedNowhere) {
  struct Case {
    const char* name;
    const char* list;
    const char* dream;
    const char* entry;
    bool room_check;                  // the attempt looked for a room (and its pop-ups)
    std::map<std::string, bool> kept;  // records when the retry begins
  };
  const Case cases[] = {
      // No versus-bots entry: at once back through the lobby, nothing forgotten.
      {"untouchable", "娱乐模式", "梦境无入口", "梦境房间", false,
       {{"大厅娱乐模式", true}, {"梦境大乱斗图标", true}, {"梦境大乱斗图标人机", false}}},
      // The entry leads nowhere: it goes, the lobby's places stay.
      {"entry leads nowhere", "娱乐模式", "梦境入口", "梦境入口", true,
       {{"大厅娱乐模式", true}, {"梦境大乱斗图标", true}, {"梦境大乱斗图标人机", false}}},
      // And with the icon not found, the lobby's places go too.
      {"no icon", "娱乐模式无图标", "梦境入口", "梦境入口", true,
       {{"大厅娱乐模式", false}, {"梦境大乱斗图标", false}, {"梦境大乱斗图标人机", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_with({{"LIST", c.list}, {"DREAM", c.dream}, {"ENTRY", c.entry}});
    vexa_task& t = *task_;
    t.对战模式 = "梦境大乱斗";
    t.选择英雄 = false;
    snapshot_at_retry(true);
    t.进行对战循环();
    ASSERT_TRUE(snapshot_) << log();
    for (const auto& [key, present] : c.kept) EXPECT_EQ(snapshot_->at(key), present) << key;
    // Only a room check handles the event page that the entry screen shows.
    const std::string screen = c.dream;
    EXPECT_EQ(hits(screen, "tpl1707519287850.png") > 0, c.room_check) << log();
    EXPECT_EQ(hits(screen, "tpl1707787154169.png") > 0, c.room_check);
    next_case();
  }
}

// Regression: a learned entry that leads nowhere would be touched again on
// every attempt; forgetting it lets the next attempt find the real one.
TEST_F(EntertainmentTest, DreamMeleeStaleEntryRecordIsForgottenAndTheNextAttemptEnters) {
  start_with({});
  vexa_task& t = *task_;
  t.对战模式 = "梦境大乱斗";
  t.选择英雄 = false;
  t.Tool->store_pos("梦境大乱斗图标人机", {900, 100});  // nothing there
  EXPECT_TRUE(t.单人进入对战房间(0));
  EXPECT_TRUE(logged("单人进入对战房间_梦境大乱斗1")) << log();
  EXPECT_FALSE(logged("单人进入对战房间_梦境大乱斗2"));
  EXPECT_EQ(screens().back(), "梦境房间");
  auto entry = t.Tool->stored_pos("梦境大乱斗图标人机");
  ASSERT_TRUE(entry);
  EXPECT_NE(*entry, (tapforge::Pixel{900, 100}));
  EXPECT_FALSE(sync_requested()) << own_request();
}

TEST_F(EntertainmentTest, AutoBattlerFindsItsInviteBehindPagesAndPlaysTheCycle) {
  struct Case {
    int pages;  // taps that the pages take; 11: more than one attempt gives
  };
  for (const Case c : {Case{0}, Case{3}, Case{10}, Case{11}}) {
    SCOPED_TRACE(c.pages);
    start_with({{"SIMPAGES", c.pages == 0 ? "模拟战大厅" : "模拟战公告"}, {"PAGES", std::to_string(std::max(c.pages, 1))}});
    vexa_task& t = *task_;
    t.对战模式 = "模拟战";
    const bool beyond = c.pages > 10;
    // A remembered invite that no longer leads anywhere.
    if (beyond) t.Tool->store_pos("模拟战.邀请好友", {700, 100});
    snapshot_at_retry(false);
    t.进行对战循环();

    // Up to ten taps per attempt, 2 s apart, and no more once the invite shows.
    const auto taps = touch_times("模拟战公告", "继续");
    EXPECT_EQ(static_cast<int>(taps.size()), c.pages) << log();
    for (size_t i = 1; i < taps.size() && i < 10; ++i) EXPECT_GE(taps[i] - taps[i - 1], 2);
    EXPECT_EQ(count(".无法找到模拟对战入口, 将尝试历史入口"), beyond ? 2 : (c.pages > 0 ? 1 : 0)) << log();
    EXPECT_TRUE(logged("单人进入对战房间_模拟战.无法找到模拟对战入口, 将尝试历史入口") || c.pages == 0);
    EXPECT_EQ(logged("首先进入对战房间_模拟战1"), beyond) << log();
    if (beyond) {
      ASSERT_TRUE(snapshot_);
      EXPECT_FALSE(snapshot_->at("模拟战.邀请好友"));  // the invite test failed: forgotten
      EXPECT_TRUE(snapshot_->at("王者模拟战图标"));    // the icon's did not
      EXPECT_TRUE(snapshot_->at("大厅娱乐模式"));
    }
    auto invite = t.Tool->stored_pos("模拟战.邀请好友");
    ASSERT_TRUE(invite);
    EXPECT_NE(*invite, (tapforge::Pixel{700, 100}));

    // Accepted once the auto-battler shows: no hero screen, no loading wait.
    EXPECT_TRUE(logged("判断对战中_模拟战:正在对战"));
    EXPECT_FALSE(logged("不选择英雄")) << log();
    EXPECT_FALSE(logged("加载游戏中")) << log();
    // Ended by its own battle end, back in the room.
    EXPECT_TRUE(logged("准备结束本局模拟战"));
    EXPECT_TRUE(visited({"模拟战大厅", "模拟战房间", "模拟战确认", "模拟战对战", "模拟战退出", "模拟战结算", "模拟战回房",
                         "模拟战房间"}))
        << log();
    EXPECT_EQ(screens().back(), "模拟战房间");
    EXPECT_FALSE(sync_requested()) << own_request();
    next_case();
  }
}

// Regression: the auto-battler's battle end entered the lobby, which found
// the frozen battle and began another battle end with fresh bounds, for ever.
TEST_F(EntertainmentTest, FrozenAutoBattlerEndsTheCycleWithinItsBounds) {
  // Looks of 11 s, as on a slow machine: the lobby entry inside the battle
  // end then looks at the screen afresh instead of trusting its last look.
  start_with({}, "events:\n  - {visit: 模拟战对战, count: 1, hang: com.tencent.tmgp.sgame}\n", 11);
  vexa_task& t = *task_;
  t.对战模式 = "模拟战";
  // A recursion unwinds after hours instead of hanging the test.
  device_->on_shot = [this](int) {
    if (tapforge::now() - t0_ > 4 * 3600) tapforge::touch同步文件(tapforge::独立同步文件(0), "unwind");
  };
  t.进行对战循环();
  EXPECT_LT(elapsed(), 4 * 3600) << log();
  EXPECT_EQ(count("准备结束本局模拟战"), 1) << log();
  EXPECT_EQ(count("结束游戏时间过长 OR 健康系统 OR 大厅中"), 1) << log();
  EXPECT_FALSE(t.in_battle_end);
  // The game came back through a restart.
  bool stopped = false;
  for (const auto& e : trace("app")) stopped = stopped || e.field("action") == "stop";
  EXPECT_TRUE(stopped);
  EXPECT_EQ(own_request().find("unwind"), std::string::npos) << own_request();
}

TEST_F(EntertainmentTest, PathWhoseRoomNeverComesEndsByAttemptsOrByTime) {
  struct Path {
    const char* mode;
    const char* op;
    std::map<std::string, std::string> marks;
  };
  const Path paths[] = {
      {"火焰山", "单人进入对战房间_火焰山", {}},
      {"梦境大乱斗", "单人进入对战房间_梦境大乱斗", {{"DREAM", "梦境无入口"}}},
      {"模拟战", "单人进入对战房间_模拟战", {{"SIMPAGES", "模拟战公告"}, {"PAGES", "100000"}}},
  };
  for (const Path& p : paths) {
    // Cheap looks reach the step bound first; dear ones the half hour.
    for (double shot : {0.5, 6.0}) {
      SCOPED_TRACE(::testing::Message() << p.mode << " " << shot);
      start_with(p.marks, "", shot);
      vexa_task& t = *task_;
      t.对战模式 = p.mode;
      t.选择英雄 = false;
      t.进行对战循环();
      const std::string request = own_request();
      EXPECT_NE(request.find(std::string(p.op) + ".运行."), std::string::npos) << request;
      EXPECT_NE(request.find("...........超时"), std::string::npos) << request;
      if (shot < 1) {
        EXPECT_NE(request.find(".运行.31.次"), std::string::npos) << request;
        EXPECT_LT(elapsed(), 1800);
      } else {
        EXPECT_EQ(request.find(".运行.31.次"), std::string::npos) << request;
        EXPECT_GE(elapsed(), 1800);
        EXPECT_LT(elapsed(), 1800 + 300) << log();
      }
      next_case();
    }
  }
}

}  // namespace
}  // namespace kelvane
