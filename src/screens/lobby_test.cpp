// Entering the lobby and clearing its pop-ups, on the in-process simulated
// device and a manual clock: what the device was touched with and showed
// (its trace), and what the node logged.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "dictfile.h"
#include "faulty_backend.h"
#include "figure.h"
#include "files.h"
#include "settings.h"
#include "sim_task_fixture.h"
#include "trace.h"

namespace kelvane {
namespace {

using tapforge::Settings;

class LobbyTest : public testing::SimTaskFixture {
 protected:
  // The game running on a device with the scenario of testdata/NAME.
  void start(const std::string& name, double shot_cost = 0) {
    start_game(std::string(LOBBY_TESTDATA) + "/" + name, shot_cost);
  }

  bool closed(const std::string& popup) const {
    for (const auto& e : trace("popup"))
      if (e.field("name") == popup && e.field("action") == "close") return true;
    return false;
  }
  // Virtual seconds of the day at which each attempt to enter the lobby began.
  std::vector<int> attempt_times() {
    std::vector<int> out;
    const std::regex line(R"(\[\d\d-\d\d (\d\d):(\d\d):(\d\d)\][^\n]*尝试进入大厅\d+)");
    const std::string text = log();
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
      out.push_back(std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]));
    return out;
  }
  bool sync_requested() { return task_->Tool->存在同步文件(task_->Tool->独立同步文件()); }
};

TEST_F(LobbyTest, PileOfPopupsIsClearedAndTheLobbyReached) {
  start("lobby_popups.yaml");
  vexa_task& t = *task_;
  EXPECT_TRUE(t.进入大厅());
  for (const char* popup : {"活动公告", "网络优化", "邀请", "通知", "确认对话框"})
    EXPECT_TRUE(closed(popup)) << popup << "\n" << log();
  EXPECT_TRUE(t.大厅严格判断()) << log();
  EXPECT_EQ(t.当前界面, "大厅中");
  EXPECT_TRUE(logged("网络优化提示"));
  EXPECT_FALSE(logged("超时")) << log();
  EXPECT_FALSE(sync_requested());
  // The notice's close button, seen under the others, is remembered where it showed.
  auto record = t.Tool->stored_pos("王者登陆关闭按钮tpl1692951432616.png");
  ASSERT_TRUE(record) << log();
  EXPECT_NEAR(record->first, 480 + 0.346 * 960, 3);
  EXPECT_NEAR(record->second, 270 - 0.207 * 960, 3);
}

// On an iPhone the game tells of an accessory it does not support; lobby
// entry closes the notice with its own button.
TEST_F(LobbyTest, TheAccessoryNoticeOfAnIphoneIsClosedOnTheWayToTheLobby) {
  start("lobby_ios_notice.yaml");
  vexa_task& t = *task_;
  ASSERT_EQ(t.设备类型, "ios");
  EXPECT_EQ(t.APPID, "com.tencent.smoba");
  EXPECT_TRUE(t.进入大厅()) << log();
  EXPECT_TRUE(closed("配件不支持")) << log();
  EXPECT_EQ(t.当前界面, "大厅中");
}

TEST_F(LobbyTest, StubbornHandlerClosesAnUnknownPopupAtARememberedPosition) {
  start("lobby_stubborn.yaml");
  vexa_task& t = *task_;
  // The same close button listed twice is handled as one.
  t.图片->王者登录关闭按钮.push_back(t.图片->王者登录关闭按钮[1]);
  t.点击关闭按钮();
  EXPECT_EQ(t.图片->王者登录关闭按钮.size(), 3u);
  EXPECT_EQ(hits("活动公告", "tpl1692951432616.png"), 1);
  EXPECT_TRUE(closed("活动公告"));
  EXPECT_FALSE(logged("未识别到王者登陆关闭按钮tpl1692951432616.png")) << log();
  ASSERT_TRUE(t.Tool->stored_pos("王者登陆关闭按钮tpl1692951432616.png"));

  // Later a notice whose close button no template knows covers the lobby.
  clock_.clock().advance(100);
  EXPECT_TRUE(t.进入大厅时遇到的复杂的关闭按钮()) << log();
  EXPECT_TRUE(logged("未能进入大厅,有可能有新的关闭按钮,继续尝试关闭中"));
  EXPECT_TRUE(logged("尝试touch:王者登陆关闭按钮tpl1692951432616.png"));
  EXPECT_TRUE(closed("新活动"));
  EXPECT_EQ(hits("新活动", "tpl1999000000002.png"), 1);
  // The record went to the node's dictionary file with the lobby check's save.
  EXPECT_TRUE(tapforge::read_dict(t.dictfile).contains("王者登陆关闭按钮tpl1692951432616.png"));
}

TEST_F(LobbyTest, BacksOutOfARoomExceptWhileRestarting) {
  struct Case {
    const char* status;
    bool backs_out;
  };
  for (const Case c : {Case{"未知", true}, Case{"重新启动", false}}) {
    SCOPED_TRACE(c.status);
    start("lobby_room.yaml");
    vexa_task& t = *task_;
    ASSERT_TRUE(t.Tool->existsTHENtouch(t.图片->大厅对战图标));
    ASSERT_EQ(screens().back(), "房间");
    t.当前状态 = c.status;
    EXPECT_TRUE(t.进入大厅());
    EXPECT_EQ(hits("房间", "tpl1692949580380.png") > 0, c.backs_out) << log();
    if (c.backs_out) {
      // Back, confirm, back: out at the first attempt, before any pop-up
      // handling, which takes one back touch per attempt.
      EXPECT_EQ(hits("离开房间", "tpl1693660628972.png"), 1);
      EXPECT_EQ(hits("模式选择", "tpl1692949580380.png"), 1);
      EXPECT_EQ(attempt_times().size(), 1u) << log();
      EXPECT_TRUE(t.大厅严格判断());
    }
    EXPECT_EQ(t.当前状态, c.status);
    next_case();
  }
}

TEST_F(LobbyTest, NeverReachingTheLobbyGivesUpFreshCatalogueAndRestart) {
  struct Case {
    double shot_cost;  // virtual seconds per screenshot
    bool by_time;      // gives up by the time limit rather than the attempts
  };
  // A slow device whose every look costs its own screenshot.
  const double frame_max_age = Settings::frame_max_age;
  for (const Case c : {Case{0, false}, Case{2, true}}) {
    SCOPED_TRACE(c.shot_cost);
    Settings::frame_max_age = c.by_time ? 0 : frame_max_age;
    start("lobby_stuck.yaml", c.shot_cost);
    vexa_task& t = *task_;
    ASSERT_TRUE(t.Tool->existsTHENtouch(t.图片->大厅对战图标));
    ASSERT_EQ(screens().back(), "活动页");
    t.图片->返回按钮.clear();  // only a fresh catalogue has them back

    EXPECT_TRUE(t.进入大厅());
    const auto starts = attempt_times();
    ASSERT_FALSE(starts.empty()) << log();
    EXPECT_LE(starts.size(), 11u) << log();
    EXPECT_EQ(starts.size() == 11, !c.by_time) << log();
    // No attempt starts once 300 s have passed since the first.
    EXPECT_LE(starts.back() - starts.front(), 300) << log();
    EXPECT_TRUE(logged(fmt::format("进入大厅.运行.{}.次...........超时", starts.size()))) << log();
    EXPECT_GT(hits("活动页", "tpl1694441190629.png"), 0);
    EXPECT_FALSE(t.图片->返回按钮.empty());
    // The game was stopped and opened again, and only then left the page.
    const auto apps = trace("app");
    ASSERT_GE(apps.size(), 3u);
    EXPECT_EQ(apps[apps.size() - 2].field("action"), "stop");
    EXPECT_EQ(apps.back().field("action"), "start");
    const auto shown = screens();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "活动页"), 1);
    EXPECT_FALSE(sync_requested());
    next_case();
  }
}

TEST_F(LobbyTest, ScreenThatTakesNoTouchIsASyncRequest) {
  start("lobby_stuck.yaml");
  vexa_task& t = *task_;
  ASSERT_TRUE(t.Tool->existsTHENtouch(t.图片->大厅对战图标));
  device_->fail_touches(true);
  EXPECT_TRUE(t.进入大厅());
  EXPECT_EQ(attempt_times().size(), 1u);
  EXPECT_NE(text_of(t.Tool->独立同步文件()).find("进入大厅: 无法触摸屏幕"), std::string::npos);
}


TEST_F(LobbyTest, BattleLeftoversAreLookedForAtTheFirstAttemptExceptWhileCollectingGifts) {
  struct Case {
    TemplateRef vexa_figure::*icon;  // of the lobby, leading to the leftover
    const char* status;
    bool results_page_searched;
    bool battle_seen;
  };
  for (const Case c : {Case{&vexa_figure::大厅对战图标, "未知", true, false},
                       Case{&vexa_figure::大厅对战图标, "领取礼包", false, false},
                       Case{&vexa_figure::大厅排位赛, "未知", false, true}}) {
    SCOPED_TRACE(std::string(c.battle_seen ? "battle " : "results ") + c.status);
    start("lobby_leftovers.yaml");
    vexa_task& t = *task_;
    ASSERT_TRUE(t.Tool->existsTHENtouch((*t.图片).*c.icon));
    const std::string second = t.图片->战绩页面元素[1]->filename;
    t.当前状态 = c.status;
    EXPECT_TRUE(t.进入大厅());
    // The results templates are searched and written back, the one that
    // showed first; a battle under way when the node starts is told by the
    // quick screen check, whose first look comes at once.
    EXPECT_EQ(t.图片->战绩页面元素.front()->filename == second, c.results_page_searched) << log();
    EXPECT_EQ(logged("进入大厅.quick判断界面:对战中"), c.battle_seen) << log();
    EXPECT_TRUE(t.对战结束返回房间);
    EXPECT_EQ(screens().back(), "大厅");
    next_case();
  }
}

TEST_F(LobbyTest, TheLoginScreenIsLeftByARestartAndALogin) {
  // The start button, or the age hint alone: the game is restarted and logged
  // in at the first attempt, not after the pop-up handling has run out.
  for (TemplateRef vexa_figure::*icon : {&vexa_figure::大厅对战图标, &vexa_figure::大厅排位赛}) {
    SCOPED_TRACE(icon == &vexa_figure::大厅对战图标 ? "start button" : "age hint");
    start("lobby_login.yaml");
    vexa_task& t = *task_;
    ASSERT_TRUE(t.Tool->existsTHENtouch(t.图片->登录界面开始游戏图标));
    clock_.clock().advance(5);
    ASSERT_TRUE(t.Tool->existsTHENtouch((*t.图片).*icon));
    EXPECT_TRUE(t.进入大厅());
    EXPECT_EQ(attempt_times().size(), 1u) << log();
    EXPECT_TRUE(logged(">登录游戏1"));
    const auto apps = trace("app");
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[1].field("action"), "stop");
    EXPECT_EQ(apps[2].field("action"), "start");
    EXPECT_TRUE(t.大厅严格判断());
    next_case();
  }
}
}  // namespace
}  // namespace kelvane
