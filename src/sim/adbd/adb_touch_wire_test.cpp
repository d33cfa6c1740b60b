// Touches over the ADB path end to end: written as events into the simulated
// touchscreen (through the stream or sendevent) they land as `input` lands
// them; each method that the device refuses gives way to the next; a stream
// that drops is opened again once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "adb_wire_fixture.h"
#include "settings.h"

extern char** environ;

namespace kelvane::sim {
namespace {

using tapforge::TouchMethod;

// What of a traced touch must be the same whichever way it came.
std::string landed(const TraceEntry& e) {
  std::string s = e.kind;
  for (const char* f : {"x", "y", "x2", "y2", "duration", "name", "element", "rule"}) s += " " + e.field(f);
  return s;
}

class AdbTouchTest : public AdbWireTest {
 protected:
  // A tap on the login image (to the lobby), a hold and a swipe; what landed.
  std::vector<std::string> play(const std::string& keys, cv::Size resolution, TouchMethod method) {
    start_device(keys, resolution, false, method);
    EXPECT_TRUE(backend_->connect()) << log();
    EXPECT_TRUE(backend_->start_app("com.tencent.tmgp.sgame"));
    const int w = resolution.width, h = resolution.height;
    EXPECT_TRUE(backend_->tap(w / 2, h / 2, 0)) << log();
    EXPECT_TRUE(backend_->tap(w / 9, h / 11, 1.5)) << log();
    EXPECT_TRUE(backend_->swipe(w / 10, h / 5, w - 7, h - 3, 0.3)) << log();
    std::vector<std::string> out;
    for (const auto& e : touches(3)) out.push_back(landed(e));
    return out;
  }
};

TEST_F(AdbTouchTest, EventsLandWhereAndAsLongAsInputLandsThem) {
  struct Case {
    const char* keys;
    cv::Size resolution;
    TouchMethod method;
    const char* chosen;  // in the log
  };
  const Case cases[] = {
      {"", {960, 540}, TouchMethod::kStream, "touch method stream (/dev/input/event2"},
      {"", {960, 540}, TouchMethod::kSendevent, "touch method sendevent (/dev/input/event2"},
      {"abi: armeabi-v7a", {960, 540}, TouchMethod::kStream, "16-byte events"},
      {"rotation: 3, touch_range: [32767, 32767]", {960, 540}, TouchMethod::kStream, "rotation 3 of 960x540"},
      {"touch_range: [4095, 4095]", {540, 960}, TouchMethod::kAuto, "rotation 0 of 540x960"},
  };
  for (const Case& c : cases) {
    auto by_input = play(c.keys, c.resolution, TouchMethod::kInput);
    ASSERT_EQ(by_input.size(), 3u) << log();
    EXPECT_EQ(by_input[0].rfind("touch ", 0), 0u);
    EXPECT_EQ(by_input[2].rfind("swipe ", 0), 0u);
    TearDown();
    SetUp();
    auto by_events = play(c.keys, c.resolution, c.method);
    EXPECT_EQ(by_events, by_input) << c.keys << " " << c.chosen;
    EXPECT_NE(log().find(c.chosen), std::string::npos) << log();
    EXPECT_EQ(log().find("input tap"), std::string::npos);
    TearDown();
    SetUp();
  }
}

// A touch has landed when the call returns, whichever way it went: the
// screenshot a program takes next shows what it did.
TEST_F(AdbTouchTest, ATouchHasLandedWhenItReturns) {
  for (TouchMethod method : {TouchMethod::kStream, TouchMethod::kSendevent, TouchMethod::kInput}) {
    start_device("", {960, 540}, false, method);
    ASSERT_TRUE(backend_->connect()) << log();
    ASSERT_EQ(backend_->touch_method(), method);
    ASSERT_TRUE(backend_->start_app("com.tencent.tmgp.sgame"));
    ASSERT_EQ(sim_->screen_name(), "登录");
    EXPECT_TRUE(backend_->tap(480, 270, 0)) << log();  // the login image: to the lobby
    EXPECT_EQ(sim_->screen_name(), "大厅") << tapforge::touch_method_name(method);
    EXPECT_TRUE(backend_->tap(100, 50, 1.5)) << log();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(backend_->tap(600 + i, 400, 0));  // a burst
    auto t = touches();  // no waiting
    ASSERT_EQ(t.size(), 22u) << tapforge::touch_method_name(method);
    EXPECT_EQ(landed(t[1]), "touch 100 50   1.5 大厅  ");
    EXPECT_EQ(t.back().field("x"), "619");
    EXPECT_TRUE(backend_->swipe(100, 300, 500, 300, 0.5)) << log();  // many writes, landed on return
    EXPECT_EQ(touches().size(), 23u) << tapforge::touch_method_name(method);
    TearDown();
    SetUp();
  }
}

// On a clock that stands still while the program waits for the device, a
// look and a touch cost what they take on a device, whichever way they go:
// a loop of them moves time.
TEST_F(AdbTouchTest, LooksAndTouchesAreChargedTheDevicesTime) {
  for (TouchMethod method : {TouchMethod::kStream, TouchMethod::kSendevent, TouchMethod::kInput}) {
    start_device("", {960, 540}, false, method);
    ASSERT_TRUE(backend_->connect()) << log();
    clock_->charges_work = true;
    const double t0 = tapforge::now();
    ASSERT_TRUE(backend_->screenshot());
    EXPECT_NEAR(tapforge::now() - t0, AdbBackend::kFrameSeconds, 1e-6);
    EXPECT_TRUE(backend_->tap(300, 200, 0)) << log();
    EXPECT_TRUE(backend_->tap(300, 200, 1.5)) << log();
    EXPECT_NEAR(tapforge::now() - t0, AdbBackend::kFrameSeconds + 2 * AdbBackend::kTouchSeconds + 1.5, 1e-6)
        << tapforge::touch_method_name(method);
    TearDown();
    SetUp();
  }
}

TEST_F(AdbTouchTest, EachMethodTheDeviceRefusesGivesWayToTheNext) {
  struct Case {
    const char* keys;
    TouchMethod wanted;
    TouchMethod chosen;
    const char* said;  // in the log line of the choice
    bool lands;
  };
  const Case cases[] = {
      {"", TouchMethod::kAuto, TouchMethod::kStream, "24-byte events", true},
      {"sendevent: false", TouchMethod::kAuto, TouchMethod::kStream, "touch method stream", true},
      {"touch_stream: false", TouchMethod::kAuto, TouchMethod::kSendevent, "tee: xwrite: Invalid argument", true},
      {"touch_stream: false, sendevent: false", TouchMethod::kAuto, TouchMethod::kInput,
       "sendevent was refused: /system/bin/sh: sendevent: inaccessible or not found", true},
      {"touch_node: read-only", TouchMethod::kAuto, TouchMethod::kInput,
       "tee: /dev/input/event2: Permission denied", true},
      {"touchscreen: false", TouchMethod::kAuto, TouchMethod::kInput, "no touchscreen among the 2 input devices", true},
      // A method forced by the setting is used alone: refused, touches fail.
      {"touch_node: read-only", TouchMethod::kStream, TouchMethod::kStream, "set by touch_method", false},
      {"sendevent: false", TouchMethod::kSendevent, TouchMethod::kSendevent, "sendevent was refused", false},
      {"", TouchMethod::kInput, TouchMethod::kInput, "touch method input (set by touch_method)", true},
  };
  for (const Case& c : cases) {
    start_device(c.keys, {960, 540}, false, c.wanted);
    ASSERT_TRUE(backend_->connect()) << log();
    EXPECT_EQ(backend_->touch_method(), c.chosen) << c.keys << "\n" << log();
    EXPECT_NE(log().find(c.said), std::string::npos) << c.keys << "\n" << log();
    EXPECT_EQ(backend_->tap(300, 200, 0), c.lands) << c.keys << "\n" << log();
    if (c.lands) {
      auto t = touches(1);
      ASSERT_EQ(t.size(), 1u) << c.keys;
      EXPECT_EQ(t[0].field("x") + "," + t[0].field("y"), "300,200") << c.keys;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(AdbTouchTest, AStreamThatDropsMidSwipeIsOpenedAgainOnce) {
  start_device("");
  ASSERT_TRUE(backend_->connect()) << log();
  ASSERT_EQ(backend_->touch_method(), TouchMethod::kStream);
  // The device ends the stream at the given sleeps of the next touch (the
  // n-th comes after n frames), once it has taken every frame written so
  // far, then waits until the backend's end of the stream sees it.
  SimTouchscreen& panel = server_->shell().touchscreen();
  auto drop_at = [&](std::vector<int> when) {
    clock_->on_sleep = [this, &panel, when, n = 0, base = panel.reports()](int) mutable {
      if (std::find(when.begin(), when.end(), ++n) == when.end()) return;
      const long written = base + n + (n > when.front() ? 1 : 0);  // and the reopened stream's empty report
      for (int i = 0; i < 1000 && panel.reports() < written; ++i) poll(nullptr, 0, 10);
      server_->end_touch_streams();
      for (int i = 0; i < 1000 && backend_->touch_stream_open(); ++i) poll(nullptr, 0, 10);
    };
  };
  drop_at({3});
  EXPECT_TRUE(backend_->swipe(100, 100, 400, 300, 0.3)) << log();
  auto t = touches(1);
  ASSERT_EQ(t.size(), 1u);
  // One contact from start to end: the panel kept it down while the stream was away.
  EXPECT_EQ(landed(t[0]), "swipe 100 100 400 300 0.3 launcher  ");
  EXPECT_NE(log().find("the device closed the touch stream; opening the touch stream again"), std::string::npos)
      << log();
  EXPECT_EQ(backend_->touch_method(), TouchMethod::kStream);

  // Dropped again after its reopening: the rest of the touch goes by sendevent.
  drop_at({3, 6});
  EXPECT_TRUE(backend_->swipe(500, 100, 800, 300, 0.3)) << log();
  t = touches(2);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].kind, "swipe");
  EXPECT_EQ(t[1].field("x") + "," + t[1].field("y") + " " + t[1].field("x2") + "," + t[1].field("y2"),
            "500,100 800,300");
  EXPECT_EQ(backend_->touch_method(), TouchMethod::kSendevent);
  EXPECT_NE(log().find("touch method sendevent from now on (stream failed)"), std::string::npos) << log();
}

#ifdef KELVANE_SIM_TOOL
// kelvane-sim serve as a person runs it, the backend made from a link as a
// node makes it, with the setting at auto: the stream is chosen and every
// touch of a burst lands.
TEST_F(AdbTouchTest, ThroughKelvaneSimServeWithTouchMethodAuto) {
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("s.yaml"), kScenario));
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string scenario = dir_.file("s.yaml"), trace = dir_.file("served.jsonl");
  const char* argv[] = {KELVANE_SIM_TOOL, "serve", "--scenario", scenario.c_str(), "--trace", trace.c_str(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, KELVANE_SIM_TOOL, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string said;
  char ch;
  pollfd p{out[0], POLLIN, 0};
  while (said.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0 && read(out[0], &ch, 1) == 1) said += ch;
  close(out[0]);
  const std::string head = "listening on 127.0.0.1:";
  ASSERT_EQ(said.rfind(head, 0), 0u) << said;
  const std::string serial = "127.0.0.1:" + said.substr(head.size(), said.size() - head.size() - 1);

  ASSERT_EQ(tapforge::Settings::touch_method, "auto");
  tapforge::register_adb_backend();
  std::string error;
  auto backend = tapforge::make_backend("Android:///" + serial, &error);
  ASSERT_TRUE(backend) << error;
  ASSERT_TRUE(backend->connect()) << log();
  EXPECT_NE(log().find("touch method stream (/dev/input/event2 \"sim_touchscreen\""), std::string::npos) << log();
  EXPECT_TRUE(backend->start_app("com.tencent.tmgp.sgame"));
  EXPECT_TRUE(backend->tap(480, 270, 0));        // the login image: to the lobby
  EXPECT_TRUE(backend->tap(100, 50, 1.5));
  EXPECT_TRUE(backend->swipe(100, 100, 400, 300, 0.3));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(backend->tap(600 + i, 400, 0));  // a burst of attacks
  auto t = wait_touches(trace, 13);
  ASSERT_EQ(t.size(), 13u);
  EXPECT_EQ(landed(t[0]).rfind("touch 480 270   0 登录", 0), 0u) << landed(t[0]);
  EXPECT_EQ(landed(t[1]), "touch 100 50   1.5 大厅  ");
  EXPECT_EQ(landed(t[2]), "swipe 100 100 400 300 0.3 大厅  ");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t[3 + i].field("x"), std::to_string(600 + i));
  backend.reset();
  adb_env->adb({"disconnect", serial});

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

}  // namespace
}  // namespace kelvane::sim
