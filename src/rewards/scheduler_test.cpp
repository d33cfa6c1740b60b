// The reward scheduler and its gift guard on the simulated game: what runs
// when, in which order, and what the day's timers and counters become.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "figure.h"
#include "files.h"
#include "reward_test_fixture.h"
#include "sim_backend.h"

namespace kelvane {
namespace {

using tapforge::Value;

constexpr const char* kGame = "com.tencent.tmgp.sgame";

class SchedulerTest : public testing::RewardFixture {
 protected:
  void zero_timers() {
    for (const char* k : {"领游戏礼包", "领营地礼包", "体验服更新"}) task_->Tool->timedict[k] = 0;
  }
  // Game starts traced since the trace line `from`.
  int app_starts_since(size_t from) {
    auto apps = trace("app");
    int n = 0;
    for (size_t i = from; i < apps.size(); ++i)
      if (apps[i].field("package") == kGame && apps[i].field("action") != "stop") ++n;
    return n;
  }
};

TEST_F(SchedulerTest, FeatureOffOnlyPrintsTheNoticeEvenForced) {
  start();
  vexa_task& t = *task_;
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced);
    clear_log();
    const auto timers = t.Tool->timedict;
    const size_t touches = trace("touch").size();
    t.每日礼包(forced);
    EXPECT_TRUE(logged_in_order({"默认关闭礼包功能，如需启动",
                                 "请添加 self.启动礼包功能=True 到 VEXA.0.运行模式.txt \n"}))
        << log();
    EXPECT_EQ(t.Tool->timedict, timers);
    EXPECT_EQ(trace("touch").size(), touches);
    EXPECT_FALSE(logged("时间太短"));
  }
}

TEST_F(SchedulerTest, WithinThreeHoursOfTheStartNothingIsDue) {
  start();
  std::vector<std::string> notes;
  testing::register_fake(ExternalPart::kCompanion, "wzyd", &notes);
  testing::register_fake(ExternalPart::kTestServer, "tiyanfu", &notes);
  all_switches_on();
  clock_.clock().advance(3 * 3600 - 100);
  const size_t touches = trace("touch").size();
  task_->每日礼包();
  EXPECT_TRUE(logged_in_order(
      {"时间太短,暂时不体验服更新", "时间太短,暂时不每日礼包_WZYD", "时间太短,暂时不领取游戏礼包"}))
      << log();
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(trace("touch").size(), touches);
  // Past three hours the sequence is due once, then spaced again.
  clock_.clock().advance(200);
  task_->每日礼包();
  EXPECT_EQ(notes, (std::vector<std::string>{"tiyanfu.run", "tiyanfu.close_app", "wzyd.run", "wzyd.close_app"}));
  clear_log();
  task_->每日礼包();
  EXPECT_TRUE(logged("时间太短,暂时不领取游戏礼包")) << log();
}

TEST_F(SchedulerTest, ExternalRunsOutsideTeamModeOrWhenForced) {
  struct Case {
    bool team, forced, external;
  };
  for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{true, true, true}}) {
    SCOPED_TRACE(fmt::format("team {} forced {}", c.team, c.forced));
    start();
    vexa_task& t = *task_;
    std::vector<std::string> notes;
    std::vector<std::string> front;  // the app in front while each part ran
    auto note_front = [&] { front.push_back(t.移动端->backend()->front_app()); };
    testing::register_fake(ExternalPart::kCompanion, "wzyd", &notes, note_front);
    testing::register_fake(ExternalPart::kTestServer, "tiyanfu", &notes, note_front);
    t.启动礼包功能 = t.外置礼包_体验服 = t.外置礼包_WZYD = t.礼包功能_商城礼包 = true;
    t.Tool->var_dict["运行参数.免费商城礼包"] = false;
    t.组队模式 = c.team;
    if (!c.forced) zero_timers();
    t.每日礼包(c.forced);
    if (c.external) {
      EXPECT_EQ(notes, (std::vector<std::string>{"tiyanfu.run", "tiyanfu.close_app", "wzyd.run", "wzyd.close_app"}));
      for (const auto& app : front) EXPECT_NE(app, kGame);
      EXPECT_TRUE(logged_in_order({"体验服更新", "每日礼包_WZYD", "今日已领取过免费商城礼包, 不再领取"})) << log();
    } else {
      EXPECT_TRUE(notes.empty());
      EXPECT_TRUE(logged("今日已领取过免费商城礼包, 不再领取")) << log();
    }
    EXPECT_EQ(t.当前状态, "未知");
    next_case();
  }
}

TEST_F(SchedulerTest, MissingPartsAreReportedAndTheGameGiftsGoOn) {
  start();
  vexa_task& t = *task_;
  t.启动礼包功能 = t.外置礼包_体验服 = t.外置礼包_WZYD = t.礼包功能_商城礼包 = true;
  t.Tool->var_dict["运行参数.免费商城礼包"] = false;
  t.每日礼包(true);
  EXPECT_TRUE(logged_in_order({"体验服更新", "无法导入体验服模块", "每日礼包_WZYD", "无法导入营地模块",
                               "今日已领取过免费商城礼包, 不再领取"}))
      << log();
}

// Regression: each due call closed the game (and so cost a login) before it
// found that its part or its app was missing.
TEST_F(SchedulerTest, MissingPartOrAppLeavesTheGameRunning) {
  struct Case {
    const char* name;
    bool parts;
    const char* line_wzyd;
    const char* line_tiyanfu;
  };
  const Case cases[] = {
      {"part missing", false, "无法导入营地模块", "无法导入体验服模块"},
      {"app missing", true, "设备上没有安装[com.tencent.gamehelper.smoba], 不运行每日礼包_WZYD",
       "设备上没有安装[com.tencent.tmgp.sgamece], 不运行体验服更新"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({"no-apps"});
    vexa_task& t = *task_;
    std::vector<std::string> notes;
    if (c.parts) {
      testing::register_fake(ExternalPart::kCompanion, "wzyd", &notes);
      testing::register_fake(ExternalPart::kTestServer, "tiyanfu", &notes);
    }
    zero_timers();
    const size_t apps = trace("app").size();
    EXPECT_FALSE(t.每日礼包_WZYD());
    EXPECT_FALSE(t.体验服更新());
    EXPECT_TRUE(logged_in_order({c.line_wzyd, c.line_tiyanfu})) << log();
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(trace("app").size(), apps) << "the game was closed";
    EXPECT_EQ(t.移动端->backend()->front_app(), kGame);
    register_external_run(ExternalPart::kCompanion, nullptr);
    register_external_run(ExternalPart::kTestServer, nullptr);
    next_case();
  }
}

// Regression: with the companion switch on, a health-system notice went on
// at once whenever the companion run did not run.
TEST_F(SchedulerTest, HealthNoticePausesUnlessTheCompanionRunRan) {
  struct Case {
    const char* name;
    bool on, part, due;
    bool paused;
  };
  const Case cases[] = {
      {"switch off", false, true, true, true},
      {"companion ran", true, true, true, false},
      {"timer not due", true, true, false, true},
      {"part missing", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    vexa_task& t = *task_;
    std::vector<std::string> notes;
    if (c.part) testing::register_fake(ExternalPart::kCompanion, "wzyd", &notes);
    if (c.due) zero_timers();
    t.外置礼包_WZYD = c.on;
    const double t0 = tapforge::now();
    t.pause_after_health_notice();
    EXPECT_EQ(tapforge::now() - t0 >= 300, c.paused);
    EXPECT_EQ(logged("健康系统导致的同步, sleep 5 min 再继续执行"), c.paused) << log();
    EXPECT_EQ(notes.empty(), c.paused);
    register_external_run(ExternalPart::kCompanion, nullptr);
    next_case();
  }
}

TEST_F(SchedulerTest, OnlyTheCompanionRunPutsTheResolutionInLandscapeOrder) {
  start();
  vexa_task& t = *task_;
  std::vector<std::string> notes;
  testing::register_fake(ExternalPart::kCompanion, "wzyd", &notes);
  testing::register_fake(ExternalPart::kTestServer, "tiyanfu", &notes);
  zero_timers();
  t.移动端->resolution = {540, 960};  // left in portrait by the other app
  EXPECT_TRUE(t.体验服更新());
  EXPECT_EQ(t.移动端->resolution, (std::pair<int, int>{540, 960}));
  EXPECT_TRUE(t.每日礼包_WZYD());
  EXPECT_EQ(t.移动端->resolution, (std::pair<int, int>{960, 540}));
  EXPECT_EQ(notes, (std::vector<std::string>{"tiyanfu.run", "tiyanfu.close_app", "wzyd.run", "wzyd.close_app"}));
  // Spaced by their own timers.
  EXPECT_FALSE(t.体验服更新());
  EXPECT_FALSE(t.每日礼包_WZYD());
}

TEST_F(SchedulerTest, InitialisationResetsSwitchesTimersAndCounters) {
  start();
  vexa_task& t = *task_;
  all_switches_on();
  t.友情礼包_皮肤宝箱 = true;
  t.强制领取礼包 = false;
  zero_timers();
  t.Tool->var_dict["运行参数.免费商城礼包"] = false;
  t.Tool->var_dict["运行参数.战队礼包"] = 2;
  t.Tool->var_dict["运行参数.KPL观赛时长"] = "x";
  const double now = tapforge::now();
  t.每日礼包(false, true);
  EXPECT_FALSE(t.启动礼包功能 || t.礼包功能_商城礼包 || t.礼包功能_邮件礼包 || t.外置礼包_WZYD ||
               t.外置礼包_体验服 || t.友情礼包_皮肤宝箱);
  EXPECT_TRUE(t.强制领取礼包);
  for (const char* k : {"领游戏礼包", "领营地礼包", "体验服更新"}) EXPECT_EQ(t.Tool->timedict[k], now) << k;
  EXPECT_EQ(t.Tool->var_dict["运行参数.免费商城礼包"], Value(true));
  EXPECT_EQ(t.Tool->var_dict["运行参数.战队礼包"], Value(0));
  EXPECT_EQ(t.Tool->var_dict["运行参数.KPL观赛时长"], Value(900));
  EXPECT_FALSE(logged("默认关闭礼包功能"));
}

TEST_F(SchedulerTest, DailyCountersAcrossThreeForcedSequences) {
  start();
  vexa_task& t = *task_;
  t.启动礼包功能 = t.礼包功能_战队礼包 = t.礼包功能_KPL礼包 = t.礼包功能_商城礼包 = true;
  auto& d = t.Tool->var_dict;
  t.每日礼包(true);
  EXPECT_TRUE(logged_in_order({"费商城礼包不再第一时间随着游戏更新，如果遇到问题，请自行调试。",
                               "战队礼包不再第一时间随着游戏更新，如果遇到问题，请自行调试。",
                               "KPL礼包不再第一时间随着游戏更新，如果遇到问题，请自行调试。",
                               "自S39赛季更新, 该[KPL每日观赛]功能停止维护"}))
      << log();
  EXPECT_EQ(d["运行参数.免费商城礼包"], Value(false));
  EXPECT_EQ(d["运行参数.战队礼包"], Value(1));
  EXPECT_EQ(d["运行参数.KPL观赛时长"], Value(0));
  clear_log();
  t.每日礼包(true);
  EXPECT_EQ(d["运行参数.战队礼包"], Value(2));
  EXPECT_TRUE(logged("今日已领取过免费商城礼包, 不再领取")) << log();
  EXPECT_TRUE(logged("今日已完成KPL观赛礼包, 不再领取")) << log();
  clear_log();
  t.每日礼包(true);
  EXPECT_TRUE(logged("战队礼包领取次数达到2, 不再继续领取。")) << log();
  EXPECT_FALSE(logged("战队礼包不再第一时间"));
  EXPECT_EQ(d["运行参数.战队礼包"], Value(2));
  // The team shop's gift has no daily limit: only the counter stops it.
  EXPECT_EQ(collected("战队礼包"), 2);
  EXPECT_EQ(collected("商城免费礼包"), 1);
}

TEST_F(SchedulerTest, ShopThatFailsIsTriedAgainNextTime) {
  start({"no-shop"});
  vexa_task& t = *task_;
  t.启动礼包功能 = t.礼包功能_商城礼包 = true;
  t.每日礼包(true);
  EXPECT_EQ(t.Tool->var_dict["运行参数.免费商城礼包"], Value(true));
  t.每日礼包(true);
  EXPECT_EQ(count("费商城礼包不再第一时间随着游戏更新"), 2) << log();
  EXPECT_FALSE(logged("今日已领取过免费商城礼包"));
}

TEST_F(SchedulerTest, GuardTestsInOrder) {
  struct Case {
    const char* name;
    bool relogin, shared, cannot_team, own, login_fails;
    bool go_on;
  };
  const std::vector<Case> cases = {
      {"nothing", false, false, false, false, false, true},
      {"re-login file", true, true, false, true, false, false},
      {"shared request", false, true, false, true, false, false},
      {"shared request, cannot team", false, true, true, false, false, true},
      {"own request", false, false, false, true, false, true},
      {"own request, login fails", false, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    vexa_task& t = *task_;
    t.totalnode_bak = 2;  // started as a team, without its meetings
    auto& Tool = *t.Tool;
    if (c.relogin) tapforge::touchfile(t.重新登录FILE, "test");
    if (c.shared) Tool.touch同步文件(Tool.辅助同步文件(), "test");
    if (c.cannot_team) tapforge::touchfile(t.无法进行组队FILE, "test");
    if (c.own) Tool.touch同步文件(Tool.独立同步文件(), "test");
    // Two hours out of the game: the login gives up and asks for a login by hand.
    if (c.login_fails) Tool.timedict["账号在线"] = 0;
    const size_t faults = trace("fault").size();
    EXPECT_EQ(t.王者礼包异常处理(), c.go_on) << log();
    const bool mended = c.own && !c.relogin && (!c.shared || c.cannot_team);
    EXPECT_EQ(trace("fault").size() > faults, mended) << "device restarted";
    if (mended && c.go_on) {
      EXPECT_FALSE(sync_requested());
    }
    if (c.login_fails) {
      EXPECT_TRUE(logged("重新登录失败, 停止领取礼包")) << log();
    }
    for (const auto& f : {t.重新登录FILE, t.无法进行组队FILE}) tapforge::removefile(f);
    task_.reset();
    sim::forget_sim_devices();
    tapforge::removefile(tapforge::辅助同步文件());
    tapforge::removefile(tapforge::独立同步文件(0));
  }
}

// Regression: the guard let the collection go on past a lost teammate's
// request, and the run-status check right after it stopped it there.
TEST_F(SchedulerTest, LostTeammatesRequestIsDroppedAndTheGiftsCollected) {
  start();
  vexa_task& t = *task_;
  t.totalnode_bak = 2;
  t.启动礼包功能 = t.礼包功能_商城礼包 = true;
  t.Tool->touch同步文件(t.Tool->辅助同步文件(), "节点1已结束: test");
  tapforge::touchfile(t.无法进行组队FILE, "节点1已结束: test");
  t.每日礼包(true);
  EXPECT_EQ(collected("商城免费礼包"), 1) << log();
  EXPECT_FALSE(tapforge::file_exists(t.Tool->辅助同步文件()));
  EXPECT_FALSE(logged("检测状态失败")) << log();
  tapforge::removefile(t.无法进行组队FILE);
}

// A request of another node raised inside a group of routines stops the
// groups after it: none of their routines begins, not even to find its guard
// failing.
TEST_F(SchedulerTest, RequestInsideAGroupStopsTheGroupsAfterIt) {
  const std::vector<std::vector<std::string>> groups = {
      {"商城免费礼包"}, {"活动入口", "祈愿入口", "战令入口"}, {"回忆礼册S41"},
      {"每日礼包_邮件礼包", "友情礼包", "战队礼包"}, {"KPL", "灵宝礼包"}};
  // Where the last routine of each group stands when the request comes.
  const char* pages[] = {"商城免费", "战令页", "礼册", "战队商店"};
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(pages[k]);
    start();
    vexa_task& t = *task_;
    t.totalnode_bak = 2;  // started as a team
    for (bool* s : {&t.启动礼包功能, &t.礼包功能_商城礼包, &t.礼包功能_活动, &t.礼包功能_祈愿, &t.礼包功能_战令,
                    &t.礼包功能_回忆礼册, &t.礼包功能_邮件礼包, &t.礼包功能_友情礼包, &t.礼包功能_战队礼包,
                    &t.礼包功能_KPL礼包, &t.礼包功能_灵宝礼包})
      *s = true;
    bool raised = false;
    device_->on_shot = [&](int) {
      if (raised || screens().empty() || screens().back() != pages[k]) return;
      raised = true;
      tapforge::touch同步文件(tapforge::辅助同步文件(), "partner");
      clear_log();
    };
    t.每日礼包(true);
    ASSERT_TRUE(raised) << log();
    EXPECT_TRUE(logged("停止领取礼包")) << log();
    for (size_t j = k + 1; j < groups.size(); ++j)
      for (const auto& routine : groups[j]) EXPECT_FALSE(logged(routine)) << routine << "\n" << log();
    device_->on_shot = nullptr;
    tapforge::removefile(tapforge::辅助同步文件());
    next_case();
  }
}

TEST_F(SchedulerTest, SequenceLeavesAPageByItsBackButtonAndEndsOnAnUnknownScreen) {
  start();
  vexa_task& t = *task_;
  // Left on the battle-pass page, which the back button leaves for the lobby.
  ASSERT_TRUE(t.Tool->touch_record_pos(t.图片->位置大厅战令));
  ASSERT_EQ(screens().back(), "战令页");
  t.启动礼包功能 = t.礼包功能_友情礼包 = true;
  t.每日礼包(true);
  EXPECT_EQ(hits("战令页", "tpl1694442171115.png"), 1) << log();
  EXPECT_FALSE(logged("尝试进入大厅")) << log();
  // Friendship leaves its exchange page open: the next room entry must not
  // take it for the lobby.
  EXPECT_EQ(screens().back(), "兑换");
  EXPECT_EQ(t.当前界面, "未知");
}

TEST_F(SchedulerTest, ReloginFileStopsTheSequenceBeforeTheGameIsOpened) {
  start();
  vexa_task& t = *task_;
  t.启动礼包功能 = t.礼包功能_商城礼包 = true;
  t.APPOB->关闭APP();
  tapforge::touchfile(t.重新登录FILE, "test");
  const size_t apps = trace("app").size();
  t.每日礼包(true);
  EXPECT_EQ(app_starts_since(apps), 0);
  EXPECT_FALSE(logged("费商城礼包不再第一时间"));
  EXPECT_TRUE(logged("停止领取礼包")) << log();
}

}  // namespace
}  // namespace kelvane
