// The updater's construction, its hook file and its day loop.
#include <gtest/gtest.h>

#include "files.h"
#include "settings.h"
#include "tiyanfu_test_fixture.h"

namespace kelvane {
namespace {

class TiyanfuTest : public testing::TiyanfuFixture {};

TEST_F(TiyanfuTest, ConstructionNamesItsFilesAndStartsFromTheDefaults) {
  auto& u = make_updater();
  EXPECT_EQ(u.dictfile, "android.var_dict_0.ce.yaml");
  EXPECT_TRUE(tapforge::file_exists(u.dictfile));
  EXPECT_EQ(u.APPID, "com.tencent.tmgp.sgamece");
  EXPECT_TRUE(u.APPOB->big);
  EXPECT_EQ(u.体验服初始化FILE, "WZTY.0.初始化.txt");
  EXPECT_FALSE(u.内置循环);
  EXPECT_EQ(u.timelimit, 1800);
  EXPECT_EQ(u.对战时间, (std::vector<double>{0.1, 23.9}));
  // The shipped images come after the user's folders, once.
  EXPECT_EQ(std::count(tapforge::Settings::figdirs.begin(), tapforge::Settings::figdirs.end(), assets_dir()), 1);
  make_updater();
  EXPECT_EQ(std::count(tapforge::Settings::figdirs.begin(), tapforge::Settings::figdirs.end(), assets_dir()), 1);
  EXPECT_FALSE(logged("加载预设字典"));
}

TEST_F(TiyanfuTest, AFirstRunLoadsThePresetOfTheScreenSizeAndALaterOneKeepsItsDictionary) {
  tapforge::write_file_atomic(tapforge::path_join(assets_dir(), "960.540.dict.yaml"), "关闭按钮: [888, 73]\n");
  auto& u = make_updater(540, 960);
  EXPECT_TRUE(logged("检测到本程序第一次运行，且分辨率为(540, 960), 加载预设字典中....")) << log();
  EXPECT_TRUE(u.Tool->stored_pos("关闭按钮"));
  EXPECT_TRUE(text_of(u.dictfile).find("关闭按钮") != std::string::npos);
  tapforge::write_file_atomic(u.dictfile, "其他: 1\n");
  clear_log();
  auto& again = make_updater();
  EXPECT_FALSE(logged("加载预设字典")) << log();
  EXPECT_FALSE(again.Tool->stored_pos("关闭按钮"));
}

// What the hook file may set, and how: its own table, each refusal naming
// the file and the line, the other lines still applied.
TEST_F(TiyanfuTest, TheHookFileSetsOnlyItsThreeAttributes) {
  struct Case {
    const char* line;
    bool taken;
  };
  const Case cases[] = {
      {"self.内置循环=True", true},
      {"self.timelimit=600", true},
      {"self.timelimit=86400.5", true},
      {"self.对战时间=[8, 22.5]", true},
      {"self.timelimit=0", false},
      {"self.timelimit=-5", false},
      {"self.timelimit='600'", false},
      {"self.对战时间=[8, 12, 22]", false},
      {"self.对战时间=8", false},
      {"self.内置循环=1", false},
      {"self.APPID='com.example.other'", false},
      {"self.Tool=None", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto& u = make_updater();
    clear_log();
    write_hook(std::string("# hook\n") + c.line + "\n");
    u.执行初始化文件();
    const bool changed = u.内置循环 || u.timelimit != 1800 || u.对战时间 != std::vector<double>{0.1, 23.9};
    EXPECT_EQ(changed, c.taken);
    EXPECT_EQ(u.APPID, "com.tencent.tmgp.sgamece");
    EXPECT_EQ(logged("WZTY.0.初始化.txt 第2行未执行"), !c.taken) << log();
  }
}

TEST_F(TiyanfuTest, HookEditsApplyWhenTheFileChanges) {
  auto& u = make_updater();
  write_hook("self.timelimit=600\n");
  u.执行初始化文件();
  EXPECT_EQ(u.timelimit, 600);
  // Read again unchanged, it is not applied again (nor echoed again).
  const int echoed = count("timelimit");
  u.执行初始化文件();
  EXPECT_EQ(count("timelimit"), echoed);
  write_hook("self.timelimit=900\nself.内置循环=True\n");
  u.执行初始化文件();
  EXPECT_EQ(u.timelimit, 900);
  EXPECT_TRUE(u.内置循环);
}

// A client that is not installed: one line naming it at once, no touch, no
// restart, no wait; the day loop then pauses before the next run.
TEST_F(TiyanfuTest, AMissingClientFailsAtOnceAndTheLoopWaitsBetweenFailedRuns) {
  auto& u = make_updater();
  client_->installed = false;
  const double start = now();
  EXPECT_FALSE(u.run());
  EXPECT_EQ(now(), start);
  EXPECT_EQ(count("设备上没有安装体验服[com.tencent.tmgp.sgamece]"), 1) << log();
  EXPECT_FALSE(logged("体验服更新中1"));
  EXPECT_TRUE(client_->taps.empty());
  EXPECT_EQ(client_->reboots, 0);
  EXPECT_EQ(client_->starts, 0);

  clear_log();
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    runs.push_back(now());
    u.day_loop_turn();
  }
  EXPECT_EQ(runs[1] - runs[0], 300);
  EXPECT_EQ(runs[2] - runs[1], 300);
  EXPECT_EQ(count("=========="), 3);
  EXPECT_EQ(count("本次体验服更新没有成功, 300秒后再试"), 3);
}

// Outside the window the device waits, restarted, for the whole time until it
// opens (59.4 minutes here, not 59), and the next turn runs.
TEST_F(TiyanfuTest, OutsideItsWindowTheLoopClosesTheClientAndRestartsTheDeviceUntilItOpens) {
  auto& u = make_updater();
  u.对战时间 = {10.99, 13};  // the clock reads 10:00
  const double start = now();
  u.day_loop_turn();
  EXPECT_TRUE(logged("剩余59分钟进入新的一天")) << log();
  EXPECT_FALSE(logged("=========="));
  EXPECT_EQ(client_->stops, 1);
  EXPECT_EQ(client_->reboots, 1);
  EXPECT_GE(now() - start, 59.4 * 60);
  EXPECT_TRUE(client_->taps.empty());
  client_->installed = false;
  u.day_loop_turn();
  EXPECT_EQ(count("分钟进入新的一天"), 1) << log();
  EXPECT_TRUE(logged("=========="));
  EXPECT_EQ(client_->reboots, 1);
}

TEST_F(TiyanfuTest, EndClosesTheClientAndTheDevice) {
  auto& u = make_updater();
  u.end();
  EXPECT_EQ(client_->stops, 1);
  EXPECT_EQ(client_->disconnects, 1);
}

}  // namespace
}  // namespace kelvane
