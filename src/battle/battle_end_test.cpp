// Battle end, the auto-battler's end, the lobby entry that finds a battle left
// over, and the cycle driver, on the in-process simulated device and a manual
// clock (testdata/battle_end.yaml): the budget per mode, the pages on the way
// to the room or the lobby, the crash, ban and stuck-screen exits.
#include <gtest/gtest.h>

#include <sstream>

#include "battle_test_fixture.h"
#include "clock.h"
#include "meetings.h"

namespace kelvane {
namespace {

class BattleEndTest : public testing::BattleFixture {
 protected:
  // The scenario beginning on `first`; the battles last `battle` and
  // `sim_battle` seconds; `extra` is appended (events).
  void start_on(const std::string& first, int battle = 600, int sim_battle = 99999, const std::string& extra = "",
                double shot_cost = 0.5) {
    const std::string text = marked("battle_end.yaml", {{"start: START", "start: " + first},
                                                        {"seconds: BATTLE", "seconds: " + std::to_string(battle)},
                                                        {"seconds: SIMBATTLE", "seconds: " + std::to_string(sim_battle)}});
    start_text(text + extra, shot_cost);
    t0_ = tapforge::now();
  }
  // Seconds after the start at which each log entry holding `text` was stamped.
  std::vector<int> stamps(const std::string& text) {
    const std::tm s = tapforge::local_at(t0_);
    const int start = s.tm_hour * 3600 + s.tm_min * 60 + s.tm_sec;
    std::vector<int> out;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 16 || line[0] != '[' || line.find(text) == std::string::npos) continue;
      out.push_back(std::stoi(line.substr(7, 2)) * 3600 + std::stoi(line.substr(10, 2)) * 60 +
                    std::stoi(line.substr(13, 2)) - start);
    }
    return out;
  }
  double elapsed() const { return tapforge::now() - t0_; }

  double t0_ = 0;
};

TEST_F(BattleEndTest, BudgetPerModeFromTheCycleRecordAndTheTenMinuteTouches) {
  struct Case {
    const char* mode;
    bool standard;
    double budget;
  };
  const Case cases[] = {
      {"5v5匹配", false, 1500}, {"5v5匹配", true, 2100}, {"3v3匹配", true, 2100},
      {"5v5排位", false, 2700}, {"5v5排位", true, 2700}, {"人机闯关", true, 1200}, {"火焰山", false, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.mode << c.standard);
    // A page that leads nowhere; dear screenshots keep the passes few (each
    // pass matches for real, and the case must stay quick on a busy machine).
    start_on("卡住", 600, 99999, "", 10);
    vexa_task& t = *task_;
    t.对战模式 = c.mode;
    t.本循环参数.标准模式 = c.standard;
    t.标准模式 = !c.standard;  // the cycle's record counts, not the live attribute
    EXPECT_EQ(vexa_task::battle_end_budget(c.mode, c.standard), c.budget);
    EXPECT_TRUE(t.结束人机匹配()) << log();
    EXPECT_NE(own_request().find("结束人机匹配时间超时"), std::string::npos) << own_request();
    EXPECT_GE(elapsed(), c.budget);
    EXPECT_LT(elapsed(), c.budget + 120);
    // From ten minutes on, every pass touches the continue places and warns.
    const auto warned = stamps("⚠ 警告: 若脚本长期卡在点击此处继续, 请检查是否应该更新代码");
    ASSERT_FALSE(warned.empty()) << log();
    EXPECT_GE(warned.front(), 600);
    EXPECT_LT(warned.front(), 720);
    EXPECT_EQ(hits("卡住", "战令继续"), static_cast<int>(warned.size()));
    for (const auto& e : trace("touch"))
      if (e.field("target") == "战令继续") {
        EXPECT_GE(e.t - t0_, 600);
      }
    next_case();
  }
}

TEST_F(BattleEndTest, RoadFromTheBattleToTheRoomOrTheLobbyWithoutTouchingTheBattle) {
  struct Case {
    bool to_room;
    int battle;  // seconds; past ten minutes the stage touches the continue places, but not over a battle
  };
  for (const Case c : {Case{true, 300}, Case{false, 300}, Case{true, 1000}}) {
    const bool to_room = c.to_room;
    SCOPED_TRACE(::testing::Message() << to_room << c.battle);
    start_on("对战", c.battle);
    vexa_task& t = *task_;
    t.对战结束返回房间 = to_room;
    EXPECT_FALSE(t.结束人机匹配()) << log();
    EXPECT_TRUE(logged("开始结束人机匹配:5v5匹配"));
    // Waited out in passes of 30 s, untouched.
    EXPECT_EQ(touches_on("对战"), 0) << log();
    EXPECT_TRUE(trace("swipe").empty());
    EXPECT_GE(count("判断对战中:正在对战"), c.battle / 30 - 1);
    std::vector<std::string> road = {"对战", "水晶", "MVP团队", "MVP个人", "每日任务", "奖励", "金色奖励", "战绩"};
    for (const char* s : to_room ? std::vector<const char*>{"房间"} : std::vector<const char*>{"确认返回", "大厅"})
      road.push_back(s);
    EXPECT_TRUE(visited(road)) << log();
    EXPECT_EQ(screens().back(), to_room ? "房间" : "大厅");
    EXPECT_EQ(hits("战绩", "tpl1689667226045.png"), to_room ? 1 : 0);
    EXPECT_EQ(hits("战绩", "tpl1689667243845.png"), to_room ? 0 : 1);
    EXPECT_FALSE(sync_requested()) << log();
    EXPECT_LT(elapsed(), c.battle + 300);
    EXPECT_EQ(t.battles_today, 1);  // a battle played out, for the status file
    next_case();
  }
}

TEST_F(BattleEndTest, MvpPagesAndTheFirstPassOfTheBotMatch) {
  // Begun on the side's MVP page with no battle seen. In the bot match the
  // first pass clears initloop, so the second looks for the battle once;
  // ranked keeps looking at every re-check.
  struct Case {
    const char* mode;
    bool one_member;
    int battle_looks;  // -1: not counted
  };
  for (const Case c : {Case{"5v5匹配", false, 6}, Case{"5v5排位", false, 8}, Case{"5v5匹配", true, -1}}) {
    SCOPED_TRACE(::testing::Message() << c.mode << c.one_member);
    start_on("MVP团队");
    vexa_task& t = *task_;
    t.对战模式 = c.mode;
    // A catalogue edited down to the side's page alone: no personal page to find.
    if (c.one_member) t.图片->MVP结算画面.resize(1);
    EXPECT_FALSE(t.结束人机匹配()) << log();
    EXPECT_EQ(screens().back(), "房间") << log();
    EXPECT_TRUE(visited({"MVP团队", "MVP个人", "每日任务", "奖励", "金色奖励", "战绩", "房间"}));
    EXPECT_EQ(touches_on("MVP团队"), 3);
    EXPECT_EQ(hits("MVP团队", "tpl1727232003870.png"), 1);
    EXPECT_EQ(hits("MVP个人", "继续位置"), 1);
    // The personal page's hint is hidden: found by its place, once.
    EXPECT_EQ(count("无法找到.点击此处继续.可能叠加了英雄图层的原因"), c.one_member ? 0 : 1) << log();
    if (c.battle_looks >= 0) {
      EXPECT_EQ(count("判断对战中:没有对战"), c.battle_looks) << log();
    }
    EXPECT_FALSE(sync_requested());
    next_case();
  }
}

TEST_F(BattleEndTest, CrystalPageIsFollowedByTwoContinueTouchesAndRankedByThree) {
  struct Case {
    const char* mode;
    int touches;
  };
  for (const Case c : {Case{"5v5匹配", 2}, Case{"5v5排位", 3}}) {
    SCOPED_TRACE(c.mode);
    // Dear screenshots: the next pass comes long after the page has gone.
    start_on("水晶跳过", 600, 99999, "", 2);
    task_->对战模式 = c.mode;
    EXPECT_FALSE(task_->结束人机匹配()) << log();
    EXPECT_EQ(hits("继续计数", "继续"), c.touches) << log();
    EXPECT_EQ(screens().back(), "房间");
    next_case();
  }
}

TEST_F(BattleEndTest, BanNoticeClosesTheGameWithItsRequest) {
  start_on("禁赛");
  vexa_task& t = *task_;
  EXPECT_TRUE(t.结束人机匹配()) << log();
  EXPECT_TRUE(logged("您已禁赛"));
  EXPECT_NE(own_request().find("检测到健康系统"), std::string::npos) << own_request();
  EXPECT_EQ(hits("禁赛", "tpl1693660628972.png"), 1);
  EXPECT_EQ(trace("app").back().field("action"), "stop");
}

// Regression: after a crash in battle the game was found gone only at the
// end of a pass, after touches at the continue places landed on the launcher.
TEST_F(BattleEndTest, CrashInBattleIsSeenBeforeAnyTouchOnTheLauncher) {
  start_on("对战", 99999, 99999, "events:\n  - {at: 200, crash: com.tencent.tmgp.sgame}\n");
  vexa_task& t = *task_;
  EXPECT_FALSE(t.结束人机匹配()) << log();
  EXPECT_NE(own_request().find("结束人机匹配过程中遇到游戏闪退"), std::string::npos) << own_request();
  EXPECT_EQ(touches_on("launcher"), 0);
  EXPECT_EQ(trace("app").back().field("action"), "start");  // never opened again here
  EXPECT_LT(tapforge::now() - (t0_ - 10 + 200), 40);
  EXPECT_EQ(t.battles_today, 0);
}

TEST_F(BattleEndTest, AutoBattlerLeavesByExitAndTheCornerForTheRoom) {
  // Its battle ends at the exit-or-watch page, or the page shows already;
  // the ranking after it has no continue button.
  struct Case {
    const char* first;
    const char* line;
  };
  for (const Case c : {Case{"模拟战对战", "点击退出"}, Case{"模拟战退出", "检测到:[退出+观战]界面"}}) {
    SCOPED_TRACE(c.first);
    start_on(c.first, 600, 60);
    vexa_task& t = *task_;
    t.对战模式 = "模拟战";
    EXPECT_FALSE(t.结束人机匹配()) << log();
    EXPECT_TRUE(logged("准备结束本局模拟战"));
    EXPECT_TRUE(logged(c.line)) << log();
    EXPECT_EQ(hits("模拟战退出", "tpl1690545545580.png"), 1);
    EXPECT_EQ(hits("模拟战结算", "左上角"), 1);
    const auto corner = t.Tool->stored_pos("任意点击_monizhan");
    ASSERT_TRUE(corner);
    EXPECT_EQ(*corner, (tapforge::Pixel{2, 2}));
    EXPECT_EQ(screens().back(), "房间") << log();
    EXPECT_FALSE(sync_requested());
    next_case();
  }
}

TEST_F(BattleEndTest, LobbyEntryFromResultsLeavesForTheLobbyAndKeepsTheRoomFlag) {
  struct Case {
    bool to_room;
    const char* status;
    bool battle_end;
  };
  for (const Case c : {Case{true, "未知", true}, Case{false, "未知", true}, Case{true, "领取礼包", false}}) {
    SCOPED_TRACE(::testing::Message() << c.to_room << c.status);
    start_on("战绩");
    vexa_task& t = *task_;
    t.对战结束返回房间 = c.to_room;
    t.当前状态 = c.status;
    EXPECT_TRUE(t.进入大厅());
    EXPECT_EQ(t.对战结束返回房间, c.to_room);
    EXPECT_FALSE(t.in_battle_end);
    EXPECT_EQ(logged("开始结束人机匹配"), c.battle_end) << log();
    EXPECT_EQ(hits("战绩", "tpl1689667226045.png"), 0);  // never back to the room
    EXPECT_EQ(hits("战绩", "tpl1689667243845.png"), c.battle_end ? 1 : 0);
    EXPECT_EQ(screens().back(), "大厅") << log();
    next_case();
  }
}

TEST_F(BattleEndTest, LobbyEntryFromABattleWaitsItOut) {
  for (bool touch_mode : {false, true}) {
    SCOPED_TRACE(touch_mode);
    start_on("对战", 200);
    vexa_task& t = *task_;
    t.触摸对战 = touch_mode;
    EXPECT_TRUE(t.进入大厅());
    EXPECT_TRUE(logged("进入大厅.quick判断界面:对战中")) << log();
    EXPECT_TRUE(logged("开始结束人机匹配:5v5匹配"));
    // Without touch mode nothing touches the battle.
    if (!touch_mode) {
      const auto began = stamps("开始结束人机匹配");
      ASSERT_EQ(began.size(), 1u);
      for (const auto& e : trace("touch")) {
        if (e.field("name") == "对战") {
          EXPECT_LT(e.t - t0_, began.front()) << e.field("x") << "," << e.field("y");
        }
      }
    }
    EXPECT_TRUE(visited({"对战", "水晶", "战绩", "确认返回", "大厅"})) << log();
    EXPECT_EQ(screens().back(), "大厅");
    EXPECT_TRUE(t.对战结束返回房间);
    EXPECT_FALSE(sync_requested()) << log();
    next_case();
  }
}

// Regression: entering the lobby found the auto-battler's battle, whose end
// entered the lobby after half an hour, which found the battle again and
// began another end, each with its bounds afresh, for ever.
TEST_F(BattleEndTest, StuckAutoBattlerEndsInOneRestartNotARecursion) {
  // Screenshots of 4 s, as matching takes on a slow machine: the quick screen
  // check of the lobby entry inside the battle end then looks again.
  start_on("登录", 600, 99999, "", 4);
  vexa_task& t = *task_;
  t.对战模式 = "模拟战";
  ASSERT_TRUE(t.Tool->touch_record_pos({0.45, 0.25}));  // to the battle, which never ends
  clock_.clock().advance(1);
  t0_ = tapforge::now();
  // Hours later a request unwinds whatever still runs, so that a recursion
  // fails the test rather than hangs it.
  device_->on_shot = [this](int) {
    if (tapforge::now() - t0_ > 3 * 3600) tapforge::touch同步文件(tapforge::独立同步文件(0), "unwind");
  };
  EXPECT_TRUE(t.进入大厅());
  EXPECT_EQ(count("结束游戏时间过长 OR 健康系统 OR 大厅中"), 1) << log();
  EXPECT_FALSE(sync_requested()) << own_request();
  EXPECT_LT(elapsed(), 3 * 3600);
  // Its own bound ran out: a restart and a login brought the lobby.
  EXPECT_TRUE(logged("...........超时")) << log();
  EXPECT_TRUE(logged(">登录游戏1"));
  EXPECT_EQ(screens().back(), "大厅");
  bool stopped = false;
  for (const auto& e : trace("app")) stopped = stopped || e.field("action") == "stop";
  EXPECT_TRUE(stopped);
  // No play begins past its half hour: the one under way ends by its own
  // bound, and the pass then gives up at its first test.
  const auto began = stamps("准备结束本局模拟战");
  const auto gave_up = stamps("结束游戏时间过长 OR 健康系统 OR 大厅中");
  ASSERT_EQ(began.size(), 1u);
  ASSERT_EQ(gave_up.size(), 1u);
  EXPECT_GE(gave_up.front() - began.front(), 1800);
  EXPECT_LE(gave_up.front() - began.front(), 1800 + 1200 + 120) << log();
  EXPECT_FALSE(t.in_battle_end);
}

TEST_F(BattleEndTest, DriverRunsTheStagesInOrderAndCleansOnNodeZeroOnly) {
  struct Case {
    int node;
    bool owner;
  };
  for (const Case c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.node);
    start_on("房间", 120);
    vexa_task& t = *task_;
    t.mynode = t.Tool->mynode = c.node;
    t.房主 = c.owner;
    // Two rounds of a meeting passed with a partner, whose first-round file
    // only a clean-up removes (a name per case: rounds count per process).
    const std::string name = "T" + std::to_string(c.node);
    auto arrival = [&](int round, int node) {
      return tapforge::path_join(tapforge::Settings::tmpdir, "kelvane.meet.0." + name + "." + std::to_string(round) +
                                                                 "." + std::to_string(node) + ".yaml");
    };
    ASSERT_TRUE(tapforge::touchfile(arrival(0, 1), "1\n"));
    ASSERT_TRUE(tapforge::touchfile(arrival(1, 1), "1\n"));
    ASSERT_TRUE(tapforge::barriernode(0, 2, name));
    ASSERT_TRUE(tapforge::barriernode(0, 2, name));
    ASSERT_TRUE(tapforge::file_exists(arrival(0, 1)));

    t.进行对战循环();
    EXPECT_EQ(tapforge::file_exists(arrival(0, 1)), c.node != 0);
    EXPECT_EQ(logged("对战循环:->->->->->->->->->->"), c.owner);
    EXPECT_EQ(logged("<-<-<-<-<-<-<-<-<-<-"), c.owner);
    if (c.owner) {
      EXPECT_TRUE(logged_in_order({"对战循环:->->->->->->->->->->", "进入对战房间", "找到三个空位,必定在房间",
                            "对战状态检测/30s", "开始结束人机匹配:5v5匹配", "<-<-<-<-<-<-<-<-<-<-"}))
          << log();
      EXPECT_EQ(screens().back(), "房间");
      EXPECT_TRUE(visited({"房间", "对战", "水晶", "战绩", "房间"}));
      EXPECT_FALSE(sync_requested()) << log();
    } else {
      // Alone and not the owner, it never starts matching: the request of
      // matchmaking ends battle end at its guard.
      EXPECT_TRUE(logged_in_order({"进入对战房间", "超时太久,退出匹配", "开始结束人机匹配:5v5匹配"})) << log();
      EXPECT_TRUE(logged("结束人机匹配]失败:存在")) << log();
    }
    next_case();
  }
}

TEST_F(BattleEndTest, RequestInRoomEntryEndsTheLaterStagesAtOnce) {
  start_on("大厅");
  vexa_task& t = *task_;
  double raised = 0;
  device_->on_shot = [&](int n) {
    if (n != 1) return;
    tapforge::touch同步文件(tapforge::独立同步文件(0), "test");
    raised = tapforge::now();
  };
  t.进行对战循环();
  ASSERT_GT(raised, 0);
  EXPECT_TRUE(logged_in_order({"对战循环:->->->->->->->->->->", "进入对战房间", "进行人机匹配]失败:存在",
                        "开始结束人机匹配:5v5匹配", "结束人机匹配]失败:存在", "<-<-<-<-<-<-<-<-<-<-"}))
      << log();
  EXPECT_EQ(touches(), 0);
  EXPECT_LT(tapforge::now() - raised, 5);
}

}  // namespace
}  // namespace kelvane
