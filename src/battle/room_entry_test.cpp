// Room entry on the in-process simulated device and a manual clock: the bot
// road into a room by tier, the star tier running out alone and in a team,
// the ban notices, modes without an entry, the first attempt's room check,
// and the team join loop.
#include <gtest/gtest.h>

#include <algorithm>

#include "battle_test_fixture.h"
#include "meetings.h"

namespace kelvane {
namespace {

using tapforge::Settings;

class RoomEntryTest : public testing::BattleFixture {
 protected:
  // The roads into a room; the star tier's start practice leads to
  // `star_goes`, the challenge and ranked entries to the screens given.
  void start_bot_road(const std::string& star_goes, const std::string& extra = "",
                      const std::string& challenge_goes = "闯关", const std::string& ranked_goes = "房间") {
    start_text(marked("room_bot.yaml", {{"go: STAR", "go: " + star_goes},
                                        {"go: CHALLENGE", "go: " + challenge_goes},
                                        {"go: RANKED", "go: " + ranked_goes}}) +
               extra);
  }
  std::string shared_request() { return text_of(task_->Tool->辅助同步文件()); }
};

TEST_F(RoomEntryTest, BotRoadByTierAloneAndInATeam) {
  struct Case {
    const char* name;
    bool star_left, team;
    bool result;
    bool in_room, bronze_touched, star_touched;
  };
  const Case cases[] = {
      {"star left", true, false, true, true, false, true},
      {"star used up alone", false, false, true, true, true, true},
      {"star used up in a team", false, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_bot_road(c.star_left ? "房间" : "星耀");
    vexa_task& t = *task_;
    t.组队模式 = c.team;
    t.更新界面记录("大厅中");
    EXPECT_EQ(t.单人进入对战房间(), c.result) << log();
    EXPECT_TRUE(logged("进入人机匹配|闯关房间0"));
    EXPECT_TRUE(logged("选择对战模式"));
    EXPECT_EQ(screens().back() == "房间", c.in_room) << log();
    EXPECT_EQ(hits("人机模式", "tpl1689666057241.png"), 1);  // quick, not standard
    EXPECT_EQ(hits("人机模式", "tpl1702268393125.png"), 0);
    EXPECT_EQ(hits("人机模式", "tpl1689666092009.png") > 0, c.star_touched);
    // The bronze fallback touches the bronze button's position on the star copy.
    EXPECT_EQ(hits("星耀", "tpl1689666083204.png") > 0, c.bronze_touched) << log();
    EXPECT_EQ(logged("高阶段位已达上限,采用青铜模式"), !c.star_left);
    EXPECT_EQ(t.青铜段位, !c.star_left);
    const auto* latch = t.Tool->var_dict.find("运行参数.没有星耀次数");
    EXPECT_EQ(latch && latch->as_bool(), !c.star_left);
    EXPECT_EQ(logged("段位不合适,创建同步文件"), c.team);
    EXPECT_EQ(shared_request() == "星耀段位次数用完", c.team) << shared_request();
    next_case();
  }
}

TEST_F(RoomEntryTest, BanNoticeEndsTheAttemptAndAReturningConfirmRunsOutTheTimer) {
  // Start practice leads to the notice, or to a confirm that brings back the
  // bronze screen, whose start practice shows the confirm again.
  const char* notice =
      "  禁赛:\n    show: [{image: tpl1700128026288.png, at: [-0.002, 0.115]}]\n";
  const char* confirm =
      "  禁赛确定:\n    show: [{image: tpl1689667950453.png, at: [-0.001, 0.111]}]\n"
      "    touch: [{on: tpl1689667950453.png, go: 星耀}]\n";
  for (bool returning : {false, true}) {
    SCOPED_TRACE(returning);
    start_bot_road(returning ? "禁赛确定" : "禁赛", returning ? confirm : notice);
    vexa_task& t = *task_;
    t.更新界面记录("大厅中");
    EXPECT_TRUE(t.单人进入对战房间()) << log();
    const std::string request = text_of(t.Tool->独立同步文件());
    if (returning) {
      EXPECT_NE(request.find("不匹配被禁赛"), std::string::npos) << request;
      // Touched again and again until the entry's ten minutes were up.
      EXPECT_GT(hits("禁赛确定", "tpl1689667950453.png"), 20);
      EXPECT_TRUE(logged("单人进入对战房间.运行.1.次...........超时")) << log();
    } else {
      EXPECT_NE(request.find("禁赛提示无法进行匹配"), std::string::npos) << request;
    }
    next_case();
  }
}

TEST_F(RoomEntryTest, ModeWithoutEntryTouchesNothing) {
  start_bot_road("房间");
  vexa_task& t = *task_;
  t.对战模式 = "自定义";
  t.更新界面记录("大厅中");
  EXPECT_TRUE(t.单人进入对战房间());
  EXPECT_TRUE(logged("未找到自定义的对战入口图片,请正确设置对战模式"));
  EXPECT_EQ(touches(), 0);
  EXPECT_FALSE(sync_requested());
}

TEST_F(RoomEntryTest, FirstAttemptChecksForAnOpenRoomUnlessInTheLobby) {
  for (const char* state : {"未知", "大厅中"}) {
    SCOPED_TRACE(state);
    start_bot_road("房间");
    vexa_task& t = *task_;
    ASSERT_TRUE(t.Tool->existsTHENtouch(t.图片->大厅对战图标));
    ASSERT_TRUE(t.Tool->touch_record_pos(t.图片->进入5v5匹配));
    clock_.clock().advance(1);
    // Already in a room (the road's room, reached by hand).
    for (const auto& step : {t.图片->进入人机匹配, t.图片->人机青铜段位, t.图片->位置人机开始练习}) {
      t.Tool->touch_record_pos(step);
      clock_.clock().advance(3);
    }
    ASSERT_TRUE(t.Tool->exists(t.图片->房间三个空位));
    const int before = touches();
    t.更新界面记录(state);
    EXPECT_TRUE(t.单人进入对战房间());
    // A known lobby skips the check and walks on: the room shows no way on.
    EXPECT_EQ(touches() > before, std::string(state) == "大厅中") << log();
    next_case();
  }
}

// The joiner's own room with the friend list, and the owner's room it leads to.
std::string join_scenario(bool avatar, const std::string& join_goes, const std::string& avatar_goes) {
  return std::string(
             "apps: {com.tencent.tmgp.sgame: {start: 自己房间}}\n"
             "templates: {sizes: {tpl1759974144570.png: [240, 80]}}\n"
             "screens:\n"
             "  自己房间:\n"
             "    show:\n"
             "      - {image: tpl1759974144570.png, at: [-0.01, -0.027], resolution: [1920, 1080]}\n") +
         (avatar ? "      - {image: tpl1716782981770.png, at: [0.459, -0.148]}\n" : "") +
         "    touch:\n" +
         (avatar ? "      - {on: tpl1716782981770.png, go: " + avatar_goes + "}\n" : "") +
         "      - {zone: [0.459, -0.148], go: 好友房间}\n"
         "  好友房间:\n"
         "    show: [{image: tpl1699181937521.png, at: [0.348, -0.194]}]\n"
         "    touch: [{on: tpl1699181937521.png, go: " + join_goes + "}]\n"
         "  组队房间:\n"
         "    show: [{image: tpl1699179402893.png, at: [0.098, 0.233]}]\n"
         "  错误房间:\n"
         "    show:\n"
         "      - {image: tpl1699712554213.png, at: [0.003, 0.113]}\n"
         "      - {image: tpl1699712559021.png, at: [-0.096, 0.115]}\n"
         "    touch: [{on: tpl1699712559021.png, go: 自己房间}]\n";
}

TEST_F(RoomEntryTest, JoinerReachesTheOwnerEachWayOrGivesUpAfterTheMeeting) {
  struct Case {
    const char* name;
    bool avatar, wide;
    const char* join_goes;
    const char* avatar_goes;
    int joins;             // touches of the join-room button
    const char* line;      // logged on the way
    const char* request;   // shared request raised after the meeting, or ""
    bool updated = false;  // the game's screens changed lately
  };
  const Case cases[] = {
      {"by the avatar", true, true, "组队房间", "好友房间", 1, "尝试进入房间中", ""},
      {"by the join position on 16:9", false, true, "组队房间", "好友房间", 1, "没找到房主头像, 采用通用房主头像", ""},
      {"join never shows", true, true, "自己房间", "好友房间", 3, "进入次数太多, 暂时认为匹配成功", ""},
      {"join never shows after an update", true, true, "自己房间", "好友房间", 2,
       "界面更新导致的没有检测到取消按钮, 应该匹配成功了", "", true},
      {"no avatar off 16:9", false, false, "组队房间", "好友房间", 0, "没找到房主头像, 采用通用房主头像",
       "没找到房主头像, 且分辨率非16:9, 无法组队"},
      // Always the wrong room: the prompt is cancelled until the join's five minutes are up.
      {"wrong room", true, true, "组队房间", "错误房间", 0, "点击房间错误,返回", "辅助进房超时退出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_text(join_scenario(c.avatar, c.join_goes, c.avatar_goes));
    vexa_task& t = *task_;
    // Node 1 of a team whose meetings pass at once.
    t.组队模式 = true;
    t.房主 = false;
    t.mynode = 1;
    t.分辨率16v9 = c.wide;
    if (c.updated) t.Tool->var_dict["大厅判断.活动更新时间"] = tapforge::now();
    EXPECT_TRUE(t.进入对战房间()) << log();
    EXPECT_TRUE(logged("准备进入组队房间"));
    EXPECT_TRUE(logged(c.line)) << log();
    EXPECT_EQ(hits("好友房间", "tpl1699181937521.png"), c.joins);
    EXPECT_EQ(shared_request(), c.request);
    next_case();
  }
}

// The join's give-up: five minutes from a start staggered by the node's
// number; the second one of the day takes the team out of team play until
// the next initialisation.
TEST_F(RoomEntryTest, JoinerGivesUpFiveMinutesAfterItsTurnAndTheSecondTimeStopsTheTeam) {
  start_text(join_scenario(true, "组队房间", "错误房间"));
  vexa_task& t = *task_;
  t.组队模式 = true;
  t.房主 = false;
  t.mynode = 2;
  auto first_avatar_touch = [&](size_t from) {
    const auto all = trace("touch");
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].field("name") == "自己房间") return all[i].t;
    return 0.0;
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const size_t touches_before = trace("touch").size();
    const double t0 = tapforge::now();
    EXPECT_TRUE(t.进入对战房间()) << log();
    const double began = first_avatar_touch(touches_before);
    ASSERT_GT(began, 0) << log();
    EXPECT_GE(began - t0, 20);  // node 2 waits its turn
    EXPECT_LT(began - t0, 40);
    EXPECT_GE(tapforge::now() - began, 300);
    EXPECT_LT(tapforge::now() - began, 330);
    if (round == 2) {
      EXPECT_EQ(shared_request(), "");
      EXPECT_NE(text_of(t.无法进行组队FILE).find("节点2今日第2次未能进入房主的房间, 今日无法组队: 辅助进房超时退出"),
                std::string::npos)
          << text_of(t.无法进行组队FILE);
      EXPECT_FALSE(t.组队模式);
      EXPECT_TRUE(t.房主);
      // A new day tries the team again.
      t.初始化(false);
      EXPECT_FALSE(tapforge::file_exists(t.无法进行组队FILE));
      t.组队模式 = true;
      t.房主 = false;
    } else {
      EXPECT_EQ(shared_request(), "辅助进房超时退出");
      EXPECT_FALSE(tapforge::file_exists(t.无法进行组队FILE));
      tapforge::removefile(t.Tool->辅助同步文件());
    }
    EXPECT_EQ(screens().back(), "自己房间");
  }
}

TEST_F(RoomEntryTest, DispatchByMode) {
  struct Case {
    const char* mode;
    const char* line;  // the path's first line
    const char* ends;  // the screen it ends on
    bool result;
    const char* stages = "闯关";  // where the challenge entry leads
    size_t swipes = 0;
    bool gives_up = false;  // its own path finds no way on and runs out of attempts
  };
  const Case cases[] = {
      {"5v5排位", "第0次进入排位房间", "房间", true},
      {"3v3匹配", "进入人机匹配|闯关房间0", "三三房间", true},
      // The first stage comes into view at the second swipe, or never.
      {"人机闯关", "单人进入人机闯关房间1", "房间", true, "闯关", 2},
      {"人机闯关", "单人进入人机闯关房间1", "房间", true, "闯关远", 5},
      // The entertainment list does not open here.
      {"火焰山", "单人进入对战房间_火焰山0", "大厅", true, "闯关", 0, true},
      {"梦境大乱斗", "单人进入对战房间_梦境大乱斗0", "大厅", true, "闯关", 0, true},
      {"模拟战", "首先进入对战房间_模拟战0", "大厅", true, "闯关", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + c.stages);
    start_bot_road("房间", "", c.stages);
    vexa_task& t = *task_;
    t.对战模式 = c.mode;
    t.更新界面记录("大厅中");
    EXPECT_EQ(t.单人进入对战房间(), c.result) << log();
    EXPECT_TRUE(logged(c.line)) << log();
    t.Tool->exists(t.图片->大厅对战图标);  // a screenshot lets a delayed move land
    EXPECT_EQ(screens().back(), c.ends) << log();
    const auto seen = screens();
    // 3v3 goes from its entry straight to the room check.
    if (std::string(c.mode) == "3v3匹配") {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "五五入口"), 0);
    }
    // At most five swipes; a stage that never shows is pressed at its position.
    EXPECT_EQ(trace("swipe").size(), c.swipes);
    if (c.swipes) {
      EXPECT_EQ(logged("未找到人机闯关第一关, 将尝试计算点击"), c.swipes == 5);
    }
    EXPECT_EQ(sync_requested(), c.gives_up);
    if (c.gives_up) {
      EXPECT_NE(text_of(t.Tool->独立同步文件()).find(".运行.31.次...........超时"), std::string::npos);
    }
    next_case();
  }
}

TEST_F(RoomEntryTest, ScreensThatNeverComeForgetTheirRecordAndRunOutTheLimit) {
  struct Case {
    const char* mode;
    const char* challenge_goes;
    const char* ranked_goes;
    const char* line;
    const char* request;
  };
  const Case cases[] = {
      {"人机闯关", "人机模式", "房间", "检测不到人机闯关界面.开始清除历史坐标", "单人进入对战房间.运行."},
      {"5v5排位", "闯关", "排位禁赛", "第0次进入排位房间", "不匹配被禁赛, 超时无法进入"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    start_bot_road("房间", "", c.challenge_goes, c.ranked_goes);
    vexa_task& t = *task_;
    t.对战模式 = c.mode;
    t.更新界面记录("大厅中");
    // A learned entry position that leads nowhere.
    t.Tool->var_dict["人机闯关入口"] = tapforge::Value::List{131, 471};
    const double began = tapforge::now();
    EXPECT_TRUE(t.单人进入对战房间()) << log();
    EXPECT_TRUE(logged(c.line)) << log();
    EXPECT_NE(text_of(t.Tool->独立同步文件()).find(c.request), std::string::npos) << text_of(t.Tool->独立同步文件());
    // Within the ten minutes and a last attempt.
    EXPECT_LE(tapforge::now() - began, 700);
    if (std::string(c.mode) == "人机闯关") {
      EXPECT_FALSE(t.Tool->var_dict.contains("人机闯关入口"));
    }
    next_case();
  }
}

TEST_F(RoomEntryTest, JoinerOutOfAnyRoomOpensItsOwnBeforeJoining) {
  // The star tier runs out: the joiner's own entry stops on the bot-mode
  // screen, so the join loop opens a room of its own (in bronze now) and
  // joins the owner from its friend list. So in a run started alone, whose
  // guard leaves the shared request aside; in a team the request stops the
  // joiner before any join, and waits for the sync handling, which turns
  // every node to bronze.
  for (bool started_as_team : {false, true}) {
    SCOPED_TRACE(started_as_team);
    start_bot_road("星耀");
    vexa_task& t = *task_;
    if (started_as_team) t.totalnode_bak = 2;  // its meetings still pass at once
    t.组队模式 = true;
    t.房主 = false;
    t.mynode = 1;
    t.更新界面记录("大厅中");
    EXPECT_TRUE(t.进入对战房间()) << log();
    EXPECT_TRUE(logged("段位不合适,创建同步文件"));
    if (started_as_team) {
      EXPECT_EQ(shared_request(), "星耀段位次数用完");
      EXPECT_FALSE(logged("准备进入组队房间")) << log();
      EXPECT_EQ(hits("房间", "tpl1716782981770.png"), 0);
      EXPECT_NE(screens().back(), "组队房间");
    } else {
      EXPECT_TRUE(logged("不在组队的房间中")) << log();
      EXPECT_TRUE(logged("尝试进入房间中"));
      t.Tool->exists(t.图片->房间三个空位);
      EXPECT_EQ(screens().back(), "组队房间");
      EXPECT_GT(hits("青铜", "tpl1689666083204.png") + hits("星耀", "tpl1689666083204.png"), 0);
    }
    next_case();
  }
}

}  // namespace
}  // namespace kelvane
