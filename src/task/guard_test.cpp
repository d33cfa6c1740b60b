#include <gtest/gtest.h>

#include <filesystem>

#include "faulty_backend.h"
#include "files.h"
#include "log.h"
#include "meetings.h"
#include "opstack.h"
#include "program_files.h"
#include "settings.h"
#include "test_support.h"
#include "vexa_task.h"

namespace kelvane {
namespace {

using tapforge::Settings;

class BlankBackend : public tapforge::Backend {
 public:
  bool connect() override { return true; }
  bool connected() override { return true; }
  std::optional<cv::Mat> screenshot() override { return cv::Mat(540, 960, CV_8UC3, cv::Scalar(20, 20, 20)); }
  bool tap(int, int, double) override { return true; }
  bool swipe(int, int, int, int, double) override { return true; }
  bool app_installed(const std::string&) override { return true; }
  bool start_app(const std::string&) override { return true; }
  bool stop_app(const std::string&) override { return true; }
  std::string front_app() override { return ""; }
  bool reboot() override { return false; }
  std::string device_type() const override { return "android"; }
  bool physical() const override { return false; }
};

// One node in a private folder on a manual clock; the device can be made to drop.
class GuardTest : public ::testing::Test {
 protected:
  GuardTest() : clock_(*tapforge::parse_local_time("2026-12-15 10:00:00")) {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.path());
    Settings::Reset();
    Settings::tmpdir = work_.file("tmp");
    std::filesystem::create_directory(Settings::tmpdir);
    Settings::LINK_dict = {{0, "Fake:///0"}};
    std::filesystem::create_directory(work_.file("assets"));
    set_assets_dir(work_.file("assets"));
    tapforge::set_log_console(false);
    tapforge::set_log_file(work_.file("log.txt"));
    auto faulty = std::make_unique<tapforge::FaultyBackend>(std::make_unique<BlankBackend>());
    faulty_ = faulty.get();
    task_ = std::make_unique<vexa_task>(
        std::make_unique<tapforge::deviceOB>(0, 1, "Fake:///0", std::move(faulty)));
  }
  ~GuardTest() override {
    task_.reset();
    tapforge::set_log_file("");
    tapforge::set_log_console(true);
    set_assets_dir("");
    Settings::Reset();
    std::filesystem::current_path(old_cwd_);
  }
  std::string log() {
    std::string s;
    tapforge::read_whole_file(work_.file("log.txt"), &s);
    return s;
  }
  std::string text_of(const std::string& path) {
    std::string s;
    tapforge::read_whole_file(path, &s);
    return s;
  }
  bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

  tapforge::testing::TempDir work_;
  tapforge::testing::ManualClockScope clock_;
  std::filesystem::path old_cwd_;
  tapforge::FaultyBackend* faulty_ = nullptr;
  std::unique_ptr<vexa_task> task_;
};

// Retrying operations call the limit as the idiom says; named so the step
// text carries a recognisable caller.
bool 重试操作(vexa_task& t, int times, bool init, int nstep) {
  OP_SCOPE();
  return t.set_timelimit(times, init, 100, nstep);
}

TEST_F(GuardTest, TimeLimitByStepBoundAndByTime) {
  vexa_task& t = *task_;
  EXPECT_FALSE(重试操作(t, 0, true, 3));
  EXPECT_TRUE(logged("set_timelimit: 重试操作.运行.0.次"));
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(重试操作(t, i, false, 3)) << i;
  EXPECT_TRUE(重试操作(t, 4, false, 3));  // nstep + 1, well within the time
  EXPECT_TRUE(logged("重试操作.运行.4.次...........超时"));
  // init answers false even past the bound and after the time.
  clock_.clock().advance(500);
  EXPECT_FALSE(重试操作(t, 99, true, 3));
  // Time runs out for an attempt within the bound; it stays out (no restart).
  EXPECT_FALSE(重试操作(t, 1, false, 3));
  clock_.clock().advance(101);
  EXPECT_TRUE(重试操作(t, 1, false, 3));
  EXPECT_TRUE(重试操作(t, 2, false, 3));
  // Nothing asked for a sync request.
  EXPECT_FALSE(tapforge::存在同步文件());
}

TEST_F(GuardTest, TimeLimitWithSyncRequestAndOwnKey) {
  vexa_task& t = *task_;
  EXPECT_FALSE(t.set_timelimit(0, true, 10, 5, true, "钥匙"));
  EXPECT_TRUE(t.Tool->timedict.count("钥匙"));
  clock_.clock().advance(11);
  EXPECT_TRUE(t.set_timelimit(1, false, 10, 5, true, "钥匙"));
  // No caller frame here: the step text starts with an empty name.
  EXPECT_EQ(tapforge::readfile(tapforge::独立同步文件(0)).front(), "set_timelimit:.运行.1.次...........超时");
}

TEST_F(GuardTest, SyncRequestTextAndTarget) {
  vexa_task& t = *task_;
  {
    OP_SCOPE();  // "TestBody"
    t.创建同步文件();
  }
  EXPECT_EQ(text_of(tapforge::独立同步文件(0)), "TestBody:TestBody.创建同步文件");
  EXPECT_FALSE(tapforge::file_exists(tapforge::辅助同步文件()));
  t.组队模式 = true;
  t.创建同步文件("原因");
  EXPECT_EQ(text_of(tapforge::辅助同步文件()), ":原因");
}

TEST_F(GuardTest, GuardOrderOfTests) {
  vexa_task& t = *task_;
  const std::string own = tapforge::独立同步文件(0), shared = tapforge::辅助同步文件();
  EXPECT_TRUE(t.check_run_status());

  // A shared request left behind is no concern of a run of one node.
  tapforge::touch同步文件(shared, "old");
  EXPECT_TRUE(t.check_run_status());
  t.totalnode_bak = 2;
  EXPECT_FALSE(t.check_run_status());
  EXPECT_TRUE(logged("失败:存在[" + shared + "]"));
  tapforge::removefile(shared);

  // Re-login file: own request written, then the shared one in team mode.
  t.组队模式 = true;
  tapforge::touchfile(t.重新登录FILE, "x");
  EXPECT_FALSE(t.check_run_status());
  EXPECT_EQ(text_of(own), "[]失败:存在[" + t.重新登录FILE + "]");
  EXPECT_EQ(text_of(shared), "[]失败:存在[" + own + "]");
  tapforge::removefile(t.重新登录FILE);
  tapforge::removefile(shared);

  // The cannot-team file ends team mode first: the own request stays the node's.
  tapforge::touchfile(t.无法进行组队FILE, "alone");
  EXPECT_FALSE(t.check_run_status());
  EXPECT_FALSE(t.组队模式);
  EXPECT_FALSE(tapforge::file_exists(shared));
  tapforge::removefile(own);
  EXPECT_TRUE(t.check_run_status());
}

TEST_F(GuardTest, LostDeviceMakesARequestWithTheCallChain) {
  vexa_task& t = *task_;
  faulty_->drop_after(0);
  {
    OP_SCOPE();
    EXPECT_FALSE(t.check_run_status());
  }
  EXPECT_TRUE(logged("连接设备 Fake:///0 失败 2/2"));
  EXPECT_EQ(text_of(tapforge::独立同步文件(0)), "check_run_status:[TestBody]失败:无法connect");
  // The device back: a single reconnection is enough, but the request still stands.
  faulty_->restore();
  EXPECT_FALSE(t.check_run_status());
  tapforge::removefile(tapforge::独立同步文件(0));
  EXPECT_TRUE(t.check_run_status());
}

TEST_F(GuardTest, StopAloneWritesStopFileAndOwnRequestOnly) {
  vexa_task& t = *task_;
  t.STOP("再见");
  EXPECT_TRUE(logged("立刻结束程序END.再见"));
  EXPECT_TRUE(tapforge::stopnow());
  EXPECT_EQ(text_of(tapforge::独立同步文件(0)), "STOP:再见");
  EXPECT_FALSE(tapforge::file_exists(tapforge::辅助同步文件()));
  EXPECT_FALSE(tapforge::file_exists(t.无法进行组队FILE));
  EXPECT_EQ(text_of(t.end_marker(0)), "再见");
}

TEST_F(GuardTest, EndInATeamTellsTheOthers) {
  vexa_task& t = *task_;
  t.totalnode_bak = 3;
  t.END("走了");
  EXPECT_EQ(text_of(t.无法进行组队FILE), "走了");
  EXPECT_TRUE(tapforge::file_exists(t.end_marker(0)));
  EXPECT_NE(t.end_marker(0).find(t.myPID), std::string::npos);
  EXPECT_FALSE(tapforge::stopnow());
}

TEST_F(GuardTest, RestartAndLoginPutsTheRunStatusBack) {
  vexa_task& t = *task_;
  t.当前状态 = "对战状态";
  EXPECT_TRUE(t.重启并登录(0));  // login is not built here: it answers true
  EXPECT_EQ(t.当前状态, "对战状态");
}

TEST_F(GuardTest, FileLinesStayOnOneLine) {
  const std::string f = work_.file("reason.txt");
  struct Case {
    const char* content;
    const char* joined;
  };
  for (const Case& c : {Case{"", ""}, Case{"one\n", "one"}, Case{"  a \n\n b\r\nc", "a | b | c"}}) {
    tapforge::write_file_atomic(f, c.content);
    EXPECT_EQ(vexa_task::file_lines(f), c.joined) << c.content;
  }
  EXPECT_EQ(vexa_task::file_lines(work_.file("missing")), "");
}

}  // namespace
}  // namespace kelvane
