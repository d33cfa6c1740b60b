// The ADB path end to end: a private adb server (its own port and HOME, so a
// user's server and keys are never touched, and killed when the test ends),
// the simulated device on the adbd wire protocol, and the toolkit's ADB
// backend, or the plain adb command line, against it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "adb/adb_backend.h"
#include "adb/run_program.h"
#include "adb_test_support.h"
#include "adbd_server.h"
#include "files.h"
#include "log.h"
#include "sim_fixture.h"
#include "test_support.h"
#include "trace.h"

extern char** environ;

namespace kelvane::sim {
namespace {

using tapforge::AdbBackend;
using tapforge::ProgramResult;
using tapforge::run_program;

using testing::SharedManualClock;

// One private adb server for the whole test program.
class AdbServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { available = server.start(); }
  void TearDown() override { server.stop(); }
  ProgramResult adb(std::vector<std::string> args) { return server.adb(std::move(args)); }

  bool available = false;
  testing::PrivateAdbServer server;
};

AdbServerEnvironment* const adb_env =
    static_cast<AdbServerEnvironment*>(::testing::AddGlobalTestEnvironment(new AdbServerEnvironment));

const std::string kScenario = std::string("device: {resolution: [960, 540], reboot: 30}\n") +
                              testing::kTwoScreenGame + "events:\n  - {at: 1000, disconnect: 100}\n";

class AdbWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!adb_env->available) GTEST_SKIP() << "adb is not installed";
    auto c = std::make_unique<SharedManualClock>(*tapforge::parse_local_time("2026-12-15 10:00:00"));
    clock_ = c.get();
    old_clock_ = tapforge::set_clock(std::move(c));
    tapforge::set_log_console(false);
    tapforge::set_log_file(dir_.file("log.txt"));
  }
  void TearDown() override {
    if (server_) adb_env->adb({"disconnect", serial()});
    backend_.reset();
    server_.reset();
    sim_.reset();
    tapforge::set_log_file("");
    tapforge::set_log_console(true);
    if (old_clock_) tapforge::set_clock(std::move(old_clock_));
  }

  // The device, served, with a backend on it (connected by the backend).
  void start(cv::Size resolution = {960, 540}, bool phone = false) {
    std::string error;
    auto scenario = parse_scenario(kScenario, "wire.yaml", &error);
    ASSERT_TRUE(scenario) << error;
    scenario->device.resolution = resolution;
    sim_ = Simulator::Create(std::move(*scenario), dir_.file("trace.jsonl"), &error);
    ASSERT_TRUE(sim_) << error;
    server_ = AdbdServer::Start(sim_, 0, &error);
    ASSERT_TRUE(server_) << error;
    tapforge::AdbOptions options;
    options.physical = phone;
    auto link = tapforge::parse_adb_link("Android:///" + serial(), &error);
    ASSERT_TRUE(link) << error;
    backend_ = std::make_unique<AdbBackend>(*link, options);
  }
  std::string serial() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string log() {
    std::string s;
    tapforge::read_whole_file(dir_.file("log.txt"), &s);
    return s;
  }
  std::vector<TraceEntry> touches() {
    std::vector<TraceEntry> out;
    for (auto& e : read_trace(dir_.file("trace.jsonl")))
      if (e.kind == "touch" || e.kind == "swipe") out.push_back(e);
    return out;
  }

  tapforge::testing::TempDir dir_;
  SharedManualClock* clock_ = nullptr;
  std::unique_ptr<tapforge::Clock> old_clock_;
  std::shared_ptr<Simulator> sim_;
  std::unique_ptr<AdbdServer> server_;
  std::unique_ptr<AdbBackend> backend_;
};

TEST_F(AdbWireTest, ScreenshotsAreTheSimulatorsFrameBothWays) {
  for (cv::Size size : {cv::Size(960, 540), cv::Size(1920, 1080)}) {
    start(size);
    ASSERT_TRUE(backend_->connect()) << log();
    EXPECT_NE(backend_->capture_method(), AdbBackend::Capture::kUnknown);
    cv::Mat frame = *sim_->screenshot();
    for (auto how : {AdbBackend::Capture::kRaw, AdbBackend::Capture::kPng}) {
      auto shot = backend_->capture(how);
      ASSERT_TRUE(shot) << log();
      ASSERT_EQ(shot->size(), size);
      EXPECT_EQ(cv::norm(*shot, frame, cv::NORM_INF), 0) << size;
    }
    EXPECT_NE(log().find("screencap raw"), std::string::npos) << log();
    EXPECT_EQ(log().find("wm size says"), std::string::npos) << log();
    TearDown();
    SetUp();
  }
}

TEST_F(AdbWireTest, AppsStartStopAndTheOneInFront) {
  start();
  ASSERT_TRUE(backend_->connect()) << log();
  const std::string game = "com.tencent.tmgp.sgame";
  EXPECT_TRUE(backend_->app_installed(game));
  EXPECT_FALSE(backend_->app_installed("com.tencent.gamehelper.smoba"));
  EXPECT_EQ(backend_->front_app(), "com.android.launcher3");
  EXPECT_TRUE(backend_->start_app(game));
  EXPECT_EQ(backend_->front_app(), game);
  EXPECT_FALSE(backend_->start_app("com.tencent.gamehelper.smoba"));
  EXPECT_NE(log().find("monkey did not start com.tencent.gamehelper.smoba"), std::string::npos) << log();
  EXPECT_TRUE(backend_->stop_app(game));
  EXPECT_EQ(backend_->front_app(), "com.android.launcher3");
}

TEST_F(AdbWireTest, TouchesReachTheSimulator) {
  start();
  ASSERT_TRUE(backend_->connect()) << log();
  ASSERT_TRUE(backend_->start_app("com.tencent.tmgp.sgame"));
  EXPECT_EQ(sim_->screen_name(), "登录");
  EXPECT_TRUE(backend_->tap(480, 270, 0));
  EXPECT_EQ(sim_->screen_name(), "大厅");
  EXPECT_TRUE(backend_->tap(100, 50, 1.5));  // held: a swipe that does not move
  EXPECT_TRUE(backend_->swipe(100, 100, 400, 300, 0.3));
  auto t = touches();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].field("x"), "480");
  EXPECT_EQ(t[0].field("y"), "270");
  EXPECT_EQ(t[1].kind, "touch");
  EXPECT_EQ(t[1].field("x"), "100");
  EXPECT_EQ(t[2].kind, "swipe");
}

TEST_F(AdbWireTest, ADroppedLinkIsRecovered) {
  start();
  ASSERT_TRUE(backend_->connect()) << log();
  clock_->advance(1001);  // inside the scenario's disconnect
  server_->refresh();
  EXPECT_FALSE(backend_->tap(10, 10, 0));
  EXPECT_FALSE(backend_->screenshot());
  EXPECT_FALSE(backend_->connect());
  clock_->advance(100);  // the device is back
  server_->refresh();
  EXPECT_TRUE(backend_->tap(20, 20, 0)) << log();
  EXPECT_TRUE(backend_->connected());
  EXPECT_TRUE(backend_->screenshot());
  auto t = touches();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().field("x"), "20");
}

TEST_F(AdbWireTest, ARebootOfAPhoneIsSurvived) {
  start({960, 540}, /*phone=*/true);
  ASSERT_TRUE(backend_->connect()) << log();
  ASSERT_TRUE(backend_->start_app("com.tencent.tmgp.sgame"));
  EXPECT_TRUE(backend_->reboot()) << log();
  EXPECT_FALSE(backend_->tap(10, 10, 0));
  clock_->advance(31);
  server_->refresh();
  EXPECT_TRUE(backend_->connect()) << log();
  EXPECT_EQ(backend_->front_app(), "com.android.launcher3");  // every app stopped
  EXPECT_TRUE(backend_->start_app("com.tencent.tmgp.sgame"));
}

TEST_F(AdbWireTest, UiHierarchyThroughDumpAndCat) {
  start();
  ASSERT_TRUE(backend_->connect()) << log();
  ASSERT_TRUE(backend_->start_app("com.tencent.tmgp.sgame"));
  auto xml = backend_->ui_hierarchy();
  ASSERT_TRUE(xml) << log();
  EXPECT_NE(xml->find("<hierarchy rotation=\"1\">"), std::string::npos);
  EXPECT_NE(xml->find("package=\"com.tencent.tmgp.sgame\""), std::string::npos);
}

TEST_F(AdbWireTest, ThePlainAdbCommandLineWorks) {
  start();
  ProgramResult r = adb_env->adb({"connect", serial()});
  ASSERT_TRUE(r.ok()) << r.output << r.error;
  EXPECT_NE(r.output.find("connected to " + serial()), std::string::npos) << r.output;

  r = adb_env->adb({"-s", serial(), "shell", "echo", "ok"});
  EXPECT_EQ(r.output, "ok\n");

  r = adb_env->adb({"-s", serial(), "exec-out", "screencap", "-p"});
  ASSERT_TRUE(r.ok()) << r.error;
  cv::Mat png = cv::imdecode(std::vector<uchar>(r.output.begin(), r.output.end()), cv::IMREAD_COLOR);
  ASSERT_FALSE(png.empty()) << "not a PNG: " << r.output.substr(0, 100);
  EXPECT_EQ(cv::norm(png, *sim_->screenshot(), cv::NORM_INF), 0);

  // Push and pull a file larger than one sync chunk and one wire frame.
  std::string data;
  for (uint32_t i = 0; i < 300000; ++i) data.push_back(static_cast<char>((i * 7919u) >> 3));
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("up.bin"), data));
  r = adb_env->adb({"-s", serial(), "push", dir_.file("up.bin"), "/sdcard/Download/"});
  ASSERT_TRUE(r.ok()) << r.output;
  EXPECT_EQ(server_->shell().read_file("/sdcard/Download/up.bin")->data, data);
  r = adb_env->adb({"-s", serial(), "pull", "/sdcard/Download/up.bin", dir_.file("down.bin")});
  ASSERT_TRUE(r.ok()) << r.output;
  std::string back;
  ASSERT_TRUE(tapforge::read_whole_file(dir_.file("down.bin"), &back));
  EXPECT_EQ(back, data);
  r = adb_env->adb({"-s", serial(), "pull", "/sdcard/none.txt", dir_.file("none.txt")});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.output.find("does not exist"), std::string::npos) << r.output;
}

#ifdef KELVANE_SIM_TOOL
// The tool a person runs by hand: kelvane-sim serve, reached with plain adb.
TEST_F(AdbWireTest, KelvaneSimServeAnswersThePlainAdbCommandLine) {
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("s.yaml"), kScenario));
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string scenario = dir_.file("s.yaml");
  const char* argv[] = {KELVANE_SIM_TOOL, "serve", "--scenario", scenario.c_str(), "--resolution", "640x360", nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, KELVANE_SIM_TOOL, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string said;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (said.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1) said += c;
  close(out[0]);
  const std::string head = "listening on 127.0.0.1:";
  ASSERT_EQ(said.rfind(head, 0), 0u) << said;
  std::string serial = "127.0.0.1:" + said.substr(head.size(), said.size() - head.size() - 1);

  EXPECT_TRUE(adb_env->adb({"connect", serial}).ok());
  EXPECT_EQ(adb_env->adb({"-s", serial, "shell", "echo", "ok"}).output, "ok\n");
  ProgramResult r = adb_env->adb({"-s", serial, "exec-out", "screencap", "-p"});
  cv::Mat png = cv::imdecode(std::vector<uchar>(r.output.begin(), r.output.end()), cv::IMREAD_COLOR);
  EXPECT_EQ(png.size(), cv::Size(640, 360));
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("note.txt"), "pushed by hand\n"));
  EXPECT_TRUE(adb_env->adb({"-s", serial, "push", dir_.file("note.txt"), "/data/local/tmp/note.txt"}).ok());
  EXPECT_TRUE(adb_env->adb({"-s", serial, "pull", "/data/local/tmp/note.txt", dir_.file("back.txt")}).ok());
  std::string back;
  EXPECT_TRUE(tapforge::read_whole_file(dir_.file("back.txt"), &back));
  EXPECT_EQ(back, "pushed by hand\n");
  adb_env->adb({"disconnect", serial});

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace
}  // namespace kelvane::sim
