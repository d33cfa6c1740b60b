#include "vexa_task.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "figure.h"
#include "files.h"
#include "log.h"
#include "program_files.h"
#include "settings.h"
#include "task_test_fixture.h"

namespace kelvane {
namespace {

using tapforge::Settings;

// A one-node run on a manual clock that reads 09:50:07; the banner is counted.
class TaskTest : public testing::TaskFixture {
 protected:
  TaskTest() : TaskFixture("2026-12-15 09:50:07") {
    vexa_task::项目介绍 = [this] { ++banners_; };
    vexa_task::命令行.clear();
  }
  ~TaskTest() override {
    vexa_task::项目介绍 = nullptr;
    vexa_task::命令行.clear();
  }

  int banners_ = 0;
};

TEST_F(TaskTest, OneNodeRunShowsTheBannerAndNamesItsFiles) {
  auto task = make_task();
  EXPECT_EQ(banners_, 1);
  EXPECT_EQ(task->myPID, "1.095007");  // hour, minute and second two digits each
  EXPECT_EQ(tapforge::readfile(task->VEXAPIDFILE).front(), "1.095007");
  EXPECT_EQ(task->VEXAPIDFILE, Settings::tmpdir + "/.tmp.VEXA.0.PID.txt");
  EXPECT_TRUE(logged("本次运行PID:[1.095007]"));
  EXPECT_TRUE(logged("  self.运行模式FILE      =     VEXA.0.运行模式.txt"));
  EXPECT_TRUE(logged("  self.无法进行组队FILE  =     VEXA.无法进行组队FILE.txt"));
  EXPECT_EQ(task->APPID, "com.tencent.tmgp.sgame");
  EXPECT_EQ(task->dictfile, "android.960.540.dict.0.yaml");
  // init_timelimit saved the dictionary with the lobby keys.
  auto saved = tapforge::read_yaml_file(task->dictfile, nullptr);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->contains("大厅判断.正确识别时间"));
  EXPECT_TRUE(saved->contains("大厅判断.活动更新时间"));
  // The shipped templates come last in the search path, once.
  ASSERT_FALSE(Settings::figdirs.empty());
  EXPECT_EQ(Settings::figdirs.back(), work_.file("assets"));
  Settings::figdirs = {"mine", work_.file("assets"), "mine"};
  auto again = make_task();
  EXPECT_EQ(Settings::figdirs, (std::vector<std::string>{"mine", work_.file("assets")}));
}

TEST_F(TaskTest, RunIdentifierWritesEveryPartWithTwoDigits) {
  EXPECT_EQ(vexa_task::run_identifier(3, 9, 50, 7), "3.095007");
  EXPECT_EQ(vexa_task::run_identifier(1, 23, 5, 59), "1.230559");
  EXPECT_EQ(vexa_task::run_identifier(2, 0, 0, 0), "2.000000");
}

TEST_F(TaskTest, IosDeviceDrivesTheIosPackage) {
  auto task = make_task(1136, 640, "ios");
  EXPECT_EQ(task->设备类型, "ios");
  EXPECT_EQ(task->APPID, "com.tencent.smoba");
  EXPECT_EQ(task->APPOB->APPID, "com.tencent.smoba");
  EXPECT_EQ(task->dictfile, "ios.1136.640.dict.0.yaml");
}

TEST_F(TaskTest, PortraitScreenIsTakenInLandscapeOrder) {
  auto task = make_task(540, 960);
  EXPECT_EQ(task->dictfile, "android.960.540.dict.0.yaml");
  EXPECT_EQ(task->移动端->resolution, (std::pair<int, int>{960, 540}));
  // Every connect turns it again, so positions computed before the next
  // initialisation use the landscape width.
  task->移动端->resolution = {0, 0};
  ASSERT_TRUE(task->移动端->连接设备());
  EXPECT_EQ(task->移动端->resolution, (std::pair<int, int>{960, 540}));
  EXPECT_EQ(task->移动端->reported_resolution, (std::pair<int, int>{540, 960}));
  // A device that reports portrait later is turned at the next initialisation.
  task->移动端->resolution = {540, 960};
  clear_log();
  task->初始化(false);
  EXPECT_EQ(task->移动端->resolution, (std::pair<int, int>{960, 540}));
  EXPECT_TRUE(task->分辨率16v9);
  EXPECT_FALSE(logged("不是推荐的")) << log();
}

// Rewards come after the cycles whose runstep is 4 mod 5, floored: a
// dictionary carried over with a negative count keeps the rhythm.
TEST(FlooredMod, NegativeCountsStayInRange) {
  const std::pair<int, int> cases[] = {{4, 4}, {9, 4}, {5, 0}, {-1, 4}, {-6, 4}, {-5, 0}, {-4, 1}, {0, 0}};
  for (auto [a, want] : cases) EXPECT_EQ(vexa_task::floored_mod(a, 5), want) << a;
}

TEST_F(TaskTest, SixteenByNineTable) {
  struct Case {
    int w, h;
    bool wide;
  };
  for (const Case& c : {Case{960, 540, true}, Case{1920, 1080, true}, Case{1600, 900, true},
                        Case{1280, 800, false}, Case{800, 480, false}}) {
    clear_log();
    auto task = make_task(c.w, c.h);
    const std::string res = "(" + std::to_string(c.w) + ", " + std::to_string(c.h) + ")";
    EXPECT_EQ(task->分辨率16v9, c.wide) << res;
    EXPECT_EQ(logged("分辨率 " + res + " 不是推荐的 (960, 540), 建议修改模拟器设置"), c.w != 960) << res;
    EXPECT_EQ(logged("⚠  警告: 分辨率 " + res + " 不是 16:9, 程序无法正常工作"), !c.wide) << res;
    EXPECT_EQ(logged("=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>\n"), !c.wide) << res;
    EXPECT_EQ(logged("<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=\n"), !c.wide) << res;
  }
}

TEST_F(TaskTest, HeroChoiceByNodeAndLaneShift) {
  auto task = make_task();
  struct Case {
    int node, shift, main, reserve;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 1}, {1, 0, 1, 0}, {0, 1, 1, 0}, {1, 1, 0, 1},
      {2, 0, 0, 1}, {0, -1, 1, 0}, {1, -3, 0, 1}, {0, -4, 0, 1},
  };
  for (const auto& c : cases) {
    task->mynode = c.node;
    task->shiftnode = c.shift;
    task->初始化(false);  // a new day keeps the shift
    const auto& lanes = task->图片->参战英雄线路_dict;
    const auto& portraits = task->图片->参战英雄头像_dict;
    const std::string what = "node " + std::to_string(c.node) + " shift " + std::to_string(c.shift);
    EXPECT_EQ(task->shiftnode, c.shift) << what;
    EXPECT_EQ(task->参战英雄线路, lanes.at(c.main)) << what;
    EXPECT_EQ(task->参战英雄头像, portraits.at(c.main)) << what;
    EXPECT_EQ(task->备战英雄线路, lanes.at(c.reserve)) << what;
    EXPECT_EQ(task->备战英雄头像, portraits.at(c.reserve)) << what;
  }
  task->mynode = 0;
  task->shiftnode = 1;
  task->初始化(true);  // construction's initialisation starts without a shift
  EXPECT_EQ(task->shiftnode, 0);
  EXPECT_EQ(task->参战英雄线路, task->图片->参战英雄线路_dict.at(0));
}

TEST_F(TaskTest, NewDayKeepsTheUsersModeWindowAndCutOffAndResetsTheRest) {
  auto task = make_task();
  task->对战模式 = "火焰山";
  task->对战时间 = {8, 22};
  task->限时组队时间 = 12;
  task->内置循环 = true;
  task->选择英雄 = false;
  task->青铜段位 = true;
  task->jinristep = 9;
  task->Tool->var_dict["运行参数.runstep"] = 41;
  tapforge::touchfile(task->无法进行组队FILE, "x");
  tapforge::touchfile(task->重新登录FILE, "x");

  task->初始化(false);
  EXPECT_EQ(task->对战模式, "火焰山");
  EXPECT_EQ(task->对战时间, (std::vector<double>{8, 22}));
  EXPECT_EQ(task->限时组队时间, 12);
  EXPECT_FALSE(task->内置循环);
  EXPECT_TRUE(task->选择英雄);
  EXPECT_FALSE(task->青铜段位);
  EXPECT_EQ(task->runstep, 41);
  EXPECT_EQ(task->jinristep, 0);
  EXPECT_FALSE(tapforge::file_exists(task->无法进行组队FILE));
  EXPECT_FALSE(tapforge::file_exists(task->重新登录FILE));
  EXPECT_EQ(task->本循环参数.对战模式, "火焰山");
  EXPECT_EQ(task->上循环参数.runstep, 41);
  EXPECT_EQ(task->当前界面, "未知");

  task->初始化(true);
  EXPECT_EQ(task->对战模式, "5v5匹配");
  EXPECT_EQ(task->对战时间, (std::vector<double>{0.02, 23.98}));
  EXPECT_EQ(task->限时组队时间, 23);
}

// Regression: a keep-looping node ended at a new day whose login failed,
// since the day's reset of 内置循环 held until the pass read the file again.
TEST_F(TaskTest, NewDayAppliesTheRunModeFileAgain) {
  auto task = make_task();
  tapforge::touchfile(task->运行模式FILE,
                      "self.内置循环=True\nself.启动礼包功能=True\nself.礼包功能_邮件礼包=True\nself.没有这个=1\n");
  task->内置循环 = true;
  task->启动礼包功能 = true;
  task->begin_new_day();
  EXPECT_TRUE(task->内置循环);
  EXPECT_TRUE(task->启动礼包功能);
  EXPECT_TRUE(task->礼包功能_邮件礼包);
  EXPECT_EQ(task->jinristep, 0);  // initialised all the same
  const std::string text = log();
  EXPECT_NE(text.find("没有这个"), std::string::npos) << text;  // the refused line, reported
  tapforge::removefile(task->运行模式FILE);
}

TEST_F(TaskTest, FirstRunLoadsThePresetOnce) {
  tapforge::write_file_atomic(work_.file("assets/android.960.540.dict.yaml"),
                              "运行参数.runstep: 5\n房间中的开始匹配按钮: [576, 499]\n");
  auto first = make_task();
  EXPECT_TRUE(logged("检测到本程序第一次运行，且分辨率为(960, 540), 加载预设字典中...."));
  EXPECT_EQ(first->runstep, 0);
  EXPECT_EQ(first->Tool->stored_pos("房间中的开始匹配按钮"), (tapforge::Pixel{576, 499}));
  ASSERT_TRUE(tapforge::file_exists(first->dictfile));

  // A later run has its own dictionary and never reads the preset again.
  first->Tool->var_dict["运行参数.runstep"] = 7;
  first->Tool->save_dict();
  tapforge::write_file_atomic(work_.file("assets/android.960.540.dict.yaml"), "预设新键: [1, 2]\n");
  clear_log();
  auto later = make_task();
  EXPECT_FALSE(logged("加载预设字典"));
  EXPECT_EQ(later->runstep, 7);
  EXPECT_FALSE(later->Tool->var_dict.contains("预设新键"));
}

// Regression: the first-run test was made before the corrupt dictionary was
// moved aside, so the node started with no position records at all.
TEST_F(TaskTest, CorruptDictionaryIsAFirstRunThatLoadsThePreset) {
  tapforge::write_file_atomic(work_.file("assets/android.960.540.dict.yaml"), "房间中的开始匹配按钮: [576, 499]\n");
  tapforge::write_file_atomic("android.960.540.dict.0.yaml", "运行参数.runstep: [41\n");
  auto task = make_task();
  EXPECT_TRUE(logged("检测到本程序第一次运行")) << log();
  EXPECT_EQ(task->Tool->stored_pos("房间中的开始匹配按钮"), (tapforge::Pixel{576, 499}));
  EXPECT_EQ(task->runstep, 0);
}

TEST_F(TaskTest, MalformedPresetIsReportedAndLeftInPlace) {
  const std::string preset = work_.file("assets/android.960.540.dict.yaml");
  for (const char* text : {"a: [1, 2\n", "- just\n- a list\n"}) {
    tapforge::removefile("android.960.540.dict.0.yaml");
    tapforge::write_file_atomic(preset, text);
    clear_log();
    auto task = make_task();
    EXPECT_TRUE(logged("加载预设字典失败")) << text;
    EXPECT_TRUE(tapforge::file_exists(preset)) << text;
    EXPECT_EQ(task->runstep, 0) << text;
    EXPECT_FALSE(task->Tool->var_dict.contains("a")) << text;
  }
}

TEST_F(TaskTest, CommandFileSetsOnlyWhatTheTableAllows) {
  auto task = make_task();
  tapforge::write_file_atomic("VEXA.0.运行模式.txt",
                              "self.对战模式 = '火焰山'\n"
                              "self.对战时间 = [8, 22.5]\n"
                              "self.shiftnode = -1\n"
                              "self.启动礼包功能 = True\n"
                              "self.对战时间 = [8]\n"          // not a window: refused
                              "self.限时组队时间 = '12'\n"     // a text: refused
                              "self.myPID = 'mine'\n");        // not the user's: refused
  task->apply_command_file(task->运行模式FILE, true);
  EXPECT_EQ(task->对战模式, "火焰山");
  EXPECT_EQ(task->对战时间, (std::vector<double>{8, 22.5}));
  EXPECT_EQ(task->shiftnode, -1);
  EXPECT_TRUE(task->启动礼包功能);
  EXPECT_EQ(task->限时组队时间, 23);
  EXPECT_EQ(task->myPID, "1.095007");
}

TEST_F(TaskTest, SetParametersRefillsThisCycleRecord) {
  auto task = make_task();
  EXPECT_TRUE(task->设置参数());
  tapforge::Statement mode{"对战模式", tapforge::Literal::of(std::string("5v5排位"))};
  tapforge::Statement bad{"没有这个", tapforge::Literal::of(true)};
  EXPECT_FALSE(task->设置参数({mode, bad}));
  EXPECT_EQ(task->对战模式, "5v5排位");
  EXPECT_EQ(task->本循环参数.对战模式, "5v5排位");
  EXPECT_EQ(task->上循环参数.对战模式, "5v5匹配");
}

TEST_F(TaskTest, FirstShortcutWordDecidesAndEndsTheRun) {
  struct Case {
    std::vector<std::string> words;
    const char* ran;  // the line of the part that ran at once, or "" for none
    const char* not_ran;
  };
  const std::vector<Case> cases = {
      {{"cfg.yaml", "WZYD", "tiyanfu"}, "无法导入营地模块", "无法导入体验服模块"},
      {{"run-TiYanFu-wzyd"}, "无法导入体验服模块", "无法导入营地模块"},
      {{"cfg.yaml"}, "", "无法导入体验服模块"},
  };
  for (const auto& c : cases) {
    auto task = make_task();
    // A run without a shortcut plays until its window closes a few minutes on.
    task->对战时间 = {0.02, 9.9};
    vexa_task::命令行 = c.words;
    clear_log();
    task->RUN();
    if (*c.ran) {
      // Its timer was made due: no "too soon" line.
      EXPECT_TRUE(logged(c.ran)) << c.words.front() << "\n" << log();
      EXPECT_FALSE(logged("时间太短")) << c.words.front();
      EXPECT_FALSE(logged("运行次数")) << c.words.front();
    } else {
      EXPECT_TRUE(logged("运行次数")) << c.words.front();
      EXPECT_FALSE(logged("无法导入营地模块")) << c.words.front();
    }
    EXPECT_FALSE(logged(c.not_ran)) << c.words.front();
  }
}

}  // namespace
}  // namespace kelvane
