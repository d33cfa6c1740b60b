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

#include "adb/run_program.h"
#include "adb_wire_fixture.h"
#include "files.h"
#include "device.h"
#include "ui_driver.h"

extern char** environ;

namespace kelvane::sim {
namespace {

using tapforge::AdbBackend;
using tapforge::ProgramResult;
using tapforge::run_program;

}  // namespace

AdbServerEnvironment* const adb_env =
    static_cast<AdbServerEnvironment*>(::testing::AddGlobalTestEnvironment(new AdbServerEnvironment));

namespace {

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
  touches(1);
  EXPECT_EQ(sim_->screen_name(), "大厅");
  EXPECT_TRUE(backend_->tap(100, 50, 1.5));  // held: a swipe that does not move
  EXPECT_TRUE(backend_->swipe(100, 100, 400, 300, 0.3));
  auto t = touches(3);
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
  auto t = touches(1);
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
// kelvane-sim serve started with `args`, its serial once it listens, and its
// end: SIGTERM, then its exit status.
class ServedTool {
 public:
  explicit ServedTool(std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), {KELVANE_SIM_TOOL, "serve"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KELVANE_SIM_TOOL, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 && read(out[0], &c, 1) == 1) said += c;
    close(out[0]);
    const std::string head = "listening on 127.0.0.1:";
    if (said.rfind(head, 0) == 0) serial = "127.0.0.1:" + said.substr(head.size(), said.size() - head.size() - 1);
  }
  ~ServedTool() { stop(); }
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string said;    // its first line
  std::string serial;  // empty when it did not say where it listens

 private:
  pid_t pid_ = -1;
};

// The tool a person runs by hand: kelvane-sim serve, reached with plain adb.
TEST_F(AdbWireTest, KelvaneSimServeAnswersThePlainAdbCommandLine) {
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("s.yaml"), kScenario));
  ServedTool tool({"--scenario", dir_.file("s.yaml"), "--resolution", "640x360"});
  ASSERT_FALSE(tool.serial.empty()) << tool.said;
  const std::string serial = tool.serial;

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

  const int status = tool.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// An upright app on a landscape emulator, through the real adb server: the
// UI driver reads its dump (display turned, Chinese text) and a click by
// text lands on the centre of that node, in the turned display's pixels.
TEST_F(AdbWireTest, ThroughServeAPortraitDumpIsReadAndAClickByTextHitsItsNode) {
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("camp.yaml"), R"(
device: {resolution: [960, 540]}
apps:
  com.tencent.gamehelper.smoba: {start: 首页, orientation: portrait}
screens:
  首页:
    ui:
      - {id: "com.tencent.gamehelper.smoba:id/tab_me", text: 我, at: [400, 880], size: [100, 60]}
      - {text: 每日福利, at: [40, 300], size: [200, 80]}
    touch: [{on: "ui:text=每日福利", go: 福利}]
  福利:
    ui: [{text: 一键领取, at: [300, 200], size: [160, 60]}]
)"));
  const std::string trace = dir_.file("camp.jsonl");
  ServedTool tool({"--scenario", dir_.file("camp.yaml"), "--trace", trace});
  ASSERT_FALSE(tool.serial.empty()) << tool.said;
  ASSERT_TRUE(adb_env->adb({"connect", tool.serial}).ok());
  std::string error;
  auto link = tapforge::parse_adb_link("Android:///" + tool.serial, &error);
  ASSERT_TRUE(link) << error;
  tapforge::deviceOB device(0, 1, "Android:///" + tool.serial, std::make_unique<AdbBackend>(*link));
  ASSERT_TRUE(device.start_app("com.tencent.gamehelper.smoba")) << log();
  auto driver = tapforge::make_ui_driver(&device, &error);
  ASSERT_TRUE(driver) << error;

  tapforge::UiDump dump = driver->dump();
  EXPECT_EQ(dump.rotation, 0);
  auto me = dump.by_text("我");
  ASSERT_EQ(me.size(), 1u) << log();
  EXPECT_EQ(me[0].resource_id, "com.tencent.gamehelper.smoba:id/tab_me");
  ASSERT_TRUE(me[0].bounds);
  EXPECT_EQ(me[0].bounds->right, 500);
  EXPECT_EQ(me[0].bounds->bottom, 940);  // below 540: the display stands upright

  ASSERT_TRUE(driver->click(dump.by_text("每日福利")));
  EXPECT_EQ(driver->dump().by_text("一键领取").size(), 1u) << log();
  adb_env->adb({"disconnect", tool.serial});
  tool.stop();
  std::vector<TraceEntry> touches;
  for (auto& e : read_trace(trace))
    if (e.kind == "touch") touches.push_back(e);
  ASSERT_EQ(touches.size(), 1u);
  EXPECT_EQ(touches[0].field("x"), "140");
  EXPECT_EQ(touches[0].field("y"), "340");
  EXPECT_EQ(touches[0].field("target"), "ui:text=每日福利");
}
#endif

}  // namespace
}  // namespace kelvane::sim
