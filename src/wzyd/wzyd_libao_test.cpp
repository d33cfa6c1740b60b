#include "wzyd_libao.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "external_runs.h"
#include "files.h"
#include "meetings.h"
#include "wzyd_program.h"
#include "wzyd_test_fixture.h"

namespace kelvane {
namespace {

class WzydLibaoTest : public testing::WzydFixture {
 protected:
  const std::string kMarker = "WZYD.0.需要登录.txt";
  void write_init(const std::string& text) { ASSERT_TRUE(tapforge::write_file_atomic("WZYD.0.初始化.txt", text)); }
};

TEST_F(WzydLibaoTest, ConstructionOnAndroidAndOnIos) {
  struct Case {
    const char* type;
    const char* app;
    const char* welfare;
    std::pair<int, int> welfare_at;
    bool driver;
  } cases[] = {
      {"android", "com.tencent.gamehelper.smoba", "tpl1699872219891.png", {540, 960}, true},
      {"ios", "com.tencent.smoba", "tpl1700272452555.png", {640, 1136}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    clear_log();
    wzyd_libao& r = make_runner(c.type);
    EXPECT_EQ(r.APPID, c.app);
    EXPECT_EQ(r.dictfile, fmt::format("{}.var_dict_0.wzyd.yaml", c.type));
    EXPECT_EQ(r.每日福利图标->filename, c.welfare);
    EXPECT_EQ(r.每日福利图标->resolution, c.welfare_at);
    EXPECT_EQ(r.推荐入口->resolution, std::make_pair(540, 960));
    EXPECT_EQ(r.UI != nullptr, c.driver);
    EXPECT_FALSE(r.uisupport);
    EXPECT_EQ(logged("营地任务将优先使用UI层次识别"), c.driver) << log();
    EXPECT_EQ(logged("UI层次识别需要安卓设备"), !c.driver) << log();
  }
}

// The first-run preset is "{larger}.{smaller}.dict.yaml" in the assets folder,
// read once into the runner's own dictionary.
TEST_F(WzydLibaoTest, AFirstRunStartsFromThePresetOfItsResolution) {
  ASSERT_TRUE(tapforge::write_file_atomic(work_.file("assets/960.540.dict.yaml"), "资讯入口图标: [270, 200]\n"));
  wzyd_libao& r = make_runner();
  EXPECT_TRUE(logged("检测到本程序第一次运行，且分辨率为(960, 540), 加载预设字典中...."));
  EXPECT_TRUE(r.Tool->stored_pos("资讯入口图标"));
  EXPECT_TRUE(tapforge::file_exists("android.var_dict_0.wzyd.yaml"));
  clear_log();
  make_runner();
  EXPECT_FALSE(logged("加载预设字典"));
}

// The initialisation file sets only the switches the runner offers; file
// names, the app and the toolkit object are refused, naming the line.
TEST_F(WzydLibaoTest, TheInitialisationFileTakesOnlyItsOwnAttributes) {
  wzyd_libao& r = make_runner();
  write_init(
      "self.礼包功能_体验币换碎片=False\n"
      "self.营地需要登录FILE='README.md'\n"
      "self.uisupport=True\n"
      "self.APPID='com.other.app'\n"
      "self.对战时间=[8, 22]\n"
      "self.Tool=None\n"
      "self.内置循环=True\n"
      "self.对战时间=[8]\n"
      "self.礼包功能_营地币换碎片=False\n");
  ASSERT_TRUE(r.营地初始化());
  EXPECT_FALSE(r.礼包功能_体验币换碎片);
  EXPECT_FALSE(r.礼包功能_营地币换碎片);
  EXPECT_TRUE(r.uisupport);
  EXPECT_TRUE(r.内置循环);
  EXPECT_EQ(r.对战时间, (std::vector<double>{8, 22}));
  EXPECT_EQ(r.营地需要登录FILE, kMarker);
  EXPECT_EQ(r.APPID, "com.tencent.gamehelper.smoba");
  EXPECT_TRUE(r.Tool);
  for (int line : {2, 4, 6, 8}) EXPECT_TRUE(logged(fmt::format("WZYD.0.初始化.txt 第{}行未执行", line))) << line;
  EXPECT_TRUE(logged("未知属性 self.营地需要登录FILE")) << log();

  // Every initialisation sets both switches first, then the file again.
  write_init("self.礼包功能_体验币换碎片=False\n");
  ASSERT_TRUE(r.营地初始化());
  EXPECT_FALSE(r.礼包功能_体验币换碎片);
  EXPECT_TRUE(r.礼包功能_营地币换碎片);
}

TEST_F(WzydLibaoTest, AMissingAppEndsThePassBeforeAnythingElse) {
  wzyd_libao& r = make_runner();
  device_->installed = false;
  r.APPOB->check_installed();
  EXPECT_FALSE(r.RUN());
  EXPECT_EQ(count(":不存在APPcom.tencent.gamehelper.smoba"), 1) << log();
  EXPECT_FALSE(logged(":营地初始化"));
  EXPECT_FALSE(tapforge::file_exists(kMarker));
  EXPECT_EQ(device_->starts, 0);
}

// The login screen makes the marker; later passes of the same runner stop
// at it without opening the app until its eight-hour re-test, which a login
// since then gets through; a new runner tests the login at once.
TEST_F(WzydLibaoTest, TheLoginMarkerHoldsLaterPassesUntilItsRetest) {
  write_init("self.uisupport=True\n");
  wzyd_libao& r = make_runner();
  device_->texts = {"获取验证码"};
  EXPECT_FALSE(r.RUN());
  EXPECT_TRUE(logged_in_order({":检测到营地登录界面,需要重新登录营地", "营地初始化失败"})) << log();
  EXPECT_TRUE(tapforge::file_exists(kMarker));

  for (int pass = 0; pass < 3; ++pass) {
    clock_.clock().advance(3600);
    clear_log();
    const int starts = device_->starts;
    EXPECT_FALSE(r.RUN());
    EXPECT_TRUE(logged("检测到WZYD.0.需要登录.txt, 不领取礼包")) << log();
    EXPECT_FALSE(logged(":营地初始化"));
    EXPECT_EQ(device_->starts, starts) << "the app was opened on pass " << pass;
  }

  // Logged in by hand meanwhile; eight hours after the marker came, the re-test.
  device_->texts = {"首页"};
  ASSERT_TRUE(tapforge::write_file_atomic("重新登录营地战令.txt", "x"));
  tapforge::touch同步文件("", "a game run's request");  // the tasks return at once
  clock_.clock().advance(5 * 3600 + 600);
  clear_log();
  EXPECT_TRUE(r.RUN());
  EXPECT_TRUE(logged_in_order({"存在[WZYD.0.需要登录.txt],重新检测登录状态", ":营地初始化"})) << log();
  EXPECT_FALSE(tapforge::file_exists(kMarker));
  EXPECT_FALSE(tapforge::file_exists("重新登录营地战令.txt"));

  // A new runner with the marker there tests the login in its first pass.
  tapforge::touchfile(kMarker);
  wzyd_libao& fresh = make_runner();
  device_->texts = {"首页"};
  clear_log();
  EXPECT_TRUE(fresh.RUN());
  EXPECT_TRUE(logged(":营地初始化"));
  EXPECT_FALSE(tapforge::file_exists(kMarker));
}

// A pass that did nothing, or that every task left at once, is followed by
// a pause, said, rather than at once by the same pass again.
TEST_F(WzydLibaoTest, TheDayLoopPausesAfterAPassThatEndedAtOnce) {
  struct Case {
    const char* what;
    bool installed;
    bool pending_request;
    const char* said;
  } cases[] = {
      {"the app missing", false, false, "本轮没有领取营地礼包, 300秒后再试"},
      {"a pending request", true, true, "(可能存在同步文件), 300秒后再试"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wzyd_libao& r = make_runner();
    device_->installed = c.installed;
    r.APPOB->check_installed();
    r.对战时间 = {0, 24};
    if (c.pending_request) tapforge::touch同步文件("", "a game run's request");
    clear_log();
    const double before = now();
    r.day_loop_turn();
    EXPECT_TRUE(logged_in_order({"==========", c.said})) << log();
    EXPECT_GE(now() - before, wzyd_libao::kIdlePause);
    tapforge::removefile(tapforge::辅助同步文件());
  }
}

// Before the daily window one wait, the device restarted once for all of
// it, seconds included; the turn after runs the pass.
TEST_F(WzydLibaoTest, TheDayLoopWaitsForTheWindowWithOneRestart) {
  struct Case {
    double past;  // seconds past 09:00:00 when the loop starts
    const char* said;
  } cases[] = {{0, "剩余60分钟进入新的一天"}, {16.5, "剩余59分钟进入新的一天"}, {59.9, "剩余59分钟进入新的一天"}};
  double opens = tapforge::testing::ManualClockScope::DefaultStart();  // 10:00:00
  for (const auto& c : cases) {
    SCOPED_TRACE(c.past);
    opens += 86400;  // each case on the next day, 09:00:00 and c.past seconds
    clock_.clock().advance(opens - 3600 + c.past - now());
    wzyd_libao& r = make_runner();
    device_->comes_forward = false;  // the pass ends quickly
    r.对战时间 = {10, 23};
    clear_log();
    r.day_loop_turn();
    EXPECT_GE(now(), opens);
    r.day_loop_turn();
    EXPECT_EQ(count("分钟进入新的一天"), 1) << log();
    EXPECT_TRUE(logged(c.said)) << log();
    EXPECT_EQ(count("无法重启, 只重新连接"), 1);
    EXPECT_TRUE(logged("=========="));
  }
}

TEST_F(WzydLibaoTest, ThePassIsUprightAndSkipsTheTestServerOnIosOrWhenSwitchedOff) {
  struct Case {
    const char* type;
    std::string init;
    bool test_server;
  } cases[] = {{"android", "", true}, {"android", "self.礼包功能_体验币换碎片=False\n", false}, {"ios", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + c.init);
    write_init(c.init);
    wzyd_libao& r = make_runner(c.type);
    device_->comes_forward = false;  // every task ends by its cap, quickly
    clear_log();
    EXPECT_TRUE(r.RUN());
    EXPECT_EQ(r.移动端->resolution, std::make_pair(540, 960));
    EXPECT_TRUE(logged_in_order({"=>=>=>=>=>", "⚠️ 警告: 分辨率 (960, 540) 不符合 (宽, 高) 格式，正在修正...",
                                 "<=<=<=<=<="}));
    EXPECT_EQ(count("体验币1\n"), c.test_server ? 2 : 0) << log();
    EXPECT_TRUE(logged_in_order({"营地任务_浏览资讯1", "营地任务_观看赛事1", "营地任务_圈子签到1", "营地每日签到1",
                                 "营地币兑换碎片1"}));
  }
}

// The positions the tasks learn outlive the runner: the pass writes them to
// its own dictionary file, where the next runner finds them.
TEST_F(WzydLibaoTest, APassSavesTheLearnedPositionsForTheNextRunner) {
  const std::string file = "android.var_dict_0.wzyd.yaml";
  wzyd_libao& r = make_runner();
  ASSERT_FALSE(tapforge::file_exists(file));
  // A blank screen: the news task finds no entry and records its fixed one.
  EXPECT_TRUE(r.RUN());
  ASSERT_TRUE(r.Tool->stored_pos("资讯入口图标"));
  EXPECT_TRUE(tapforge::file_exists(file));
  const auto learned = *r.Tool->stored_pos("资讯入口图标");
  wzyd_libao& next = make_runner();
  EXPECT_EQ(next.Tool->stored_pos("资讯入口图标"), learned);
}

// The scheduler's companion run: a fresh runner per call, its pass, then
// the app closed; without the part registered the scheduler says so.
TEST_F(WzydLibaoTest, TheSchedulerRunsAFreshRunnerThroughTheRegistry) {
  register_external_run(ExternalPart::kCompanion, nullptr);
  EXPECT_EQ(external_run(ExternalPart::kCompanion), nullptr);
  register_companion_run();
  const ExternalRunMaker* make = external_run(ExternalPart::kCompanion);
  ASSERT_NE(make, nullptr);
  register_external_run(ExternalPart::kCompanion, nullptr);
}

}  // namespace
}  // namespace kelvane
