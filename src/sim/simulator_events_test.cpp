// Apps, the launcher and the fault events of the simulated device.
#include "simulator.h"

#include <opencv2/core.hpp>

#include "sim_fixture.h"

namespace kelvane::sim {
namespace {

class SimulatorAppsTest : public testing::SimFixture {};

// One colour all over.
bool plain(const cv::Mat& frame) {
  cv::Scalar mean, spread;
  cv::meanStdDev(frame, mean, spread);
  return !frame.empty() && spread[0] == 0 && spread[1] == 0 && spread[2] == 0;
}

const char* kTwoApps = R"(
apps:
  g: {start: A, load: 5}
  h: {start: H}
screens:
  A: {app: g, show: [{image: b.png, at: [0, 0]}], touch: [{on: b.png, go: B}]}
  B: {app: g}
  H: {app: h}
)";

TEST_F(SimulatorAppsTest, StoppedAppLoadsOnAPlainDarkFrameThenShowsItsStart) {
  Simulator& sim = start(kTwoApps);
  auto launcher = sim.screenshot();
  ASSERT_TRUE(launcher);
  EXPECT_TRUE(plain(*launcher));

  ASSERT_TRUE(sim.start_app("g"));
  EXPECT_EQ(sim.front_app(), "g");
  EXPECT_EQ(sim.screen_name(), "");
  auto loading = sim.screenshot();
  ASSERT_TRUE(loading);
  EXPECT_TRUE(plain(*loading));
  EXPECT_LT(cv::mean(*loading)[0], 40);
  EXPECT_GT(cv::norm(*launcher, *loading, cv::NORM_INF), 0);
  tap_at(0, 0);
  EXPECT_EQ(last("touch").field("ignored"), "loading");
  wait(4.9);
  EXPECT_EQ(sim.screen_name(), "");
  wait(0.1);
  EXPECT_EQ(sim.screen_name(), "A");
  auto shown = sim.screenshot();
  ASSERT_TRUE(shown);
  EXPECT_FALSE(plain(*shown));
  EXPECT_EQ(screens(), (std::vector<std::string>{"launcher", "A"}));  // loading is no screen
}

TEST_F(SimulatorAppsTest, EachAppKeepsItsScreenAndStoppingShowsTheLauncher) {
  Simulator& sim = start(kTwoApps);
  ASSERT_TRUE(sim.start_app("g"));
  wait(5);
  tap_at(0, 0);
  ASSERT_EQ(sim.screen_name(), "B");
  ASSERT_TRUE(sim.start_app("h"));
  EXPECT_EQ(sim.screen_name(), "H");
  ASSERT_TRUE(sim.start_app("g"));  // running: to the front as it was, no loading
  EXPECT_EQ(sim.screen_name(), "B");
  EXPECT_EQ(last("app").field("action"), "front");
  ASSERT_TRUE(sim.stop_app("g"));
  EXPECT_EQ(sim.screen_name(), "launcher");
  EXPECT_EQ(sim.front_app(), "com.android.launcher3");
  ASSERT_TRUE(sim.start_app("g"));  // stopped: loads again and opens on its start
  EXPECT_EQ(last("app").field("action"), "start");
  wait(5);
  EXPECT_EQ(sim.screen_name(), "A");
  EXPECT_EQ(screens(), (std::vector<std::string>{"launcher", "A", "B", "H", "B", "launcher", "A"}));

  EXPECT_TRUE(sim.app_installed("h"));
  EXPECT_FALSE(sim.app_installed("com.other"));
  EXPECT_FALSE(sim.start_app("com.other"));
  EXPECT_FALSE(sim.stop_app("com.other"));
}

// One app whose A moves to B after 100 s; B leads back to A on any touch.
std::string with_events(const std::string& events) {
  return "apps: {g: {start: A}}\n"
         "screens:\n"
         "  A: {show: [{image: b.png, at: [0, 0]}], touch: [{on: b.png, go: B}], "
         "after: {seconds: 100, go: B}}\n"
         "  B: {touch: [{zone: [0, 0], radius: 1, go: A}]}\n"
         "popups:\n"
         "  P: {show: [{image: p.png, at: [0.3, 0.2]}], touch: [{on: p.png, close: true}]}\n"
         "events:\n" + events;
}

TEST_F(SimulatorAppsTest, CrashLeavesTheLauncherAndTheAppStopped) {
  Simulator& sim = start(with_events("  - {at: 50, crash: g}\n"));
  ASSERT_TRUE(sim.start_app("g"));
  wait(49.9);
  EXPECT_EQ(sim.screen_name(), "A");
  wait(0.1);
  EXPECT_EQ(sim.screen_name(), "launcher");
  EXPECT_EQ(last("fault").field("action"), "crash");
  EXPECT_EQ(last("fault").field("package"), "g");
  ASSERT_TRUE(sim.start_app("g"));
  EXPECT_EQ(last("app").field("action"), "start");
}

TEST_F(SimulatorAppsTest, DisconnectFailsEverythingWhileTheDeviceRunsOn) {
  Simulator& sim = start(with_events("  - {at: 10, disconnect: 120}\n"));
  ASSERT_TRUE(sim.start_app("g"));
  wait(10);
  EXPECT_FALSE(sim.reachable());
  EXPECT_FALSE(sim.screenshot());
  EXPECT_FALSE(tap_at(0, 0));
  EXPECT_FALSE(sim.swipe(1, 2, 3, 4));
  EXPECT_FALSE(sim.start_app("g"));
  EXPECT_FALSE(sim.stop_app("g"));
  EXPECT_FALSE(sim.app_installed("g"));
  EXPECT_FALSE(sim.front_app());
  EXPECT_FALSE(sim.reboot());
  wait(119.9);
  EXPECT_FALSE(sim.reachable());
  wait(0.1);
  EXPECT_TRUE(sim.reachable());
  EXPECT_EQ(sim.screen_name(), "B");  // its timer ran meanwhile
  EXPECT_TRUE(trace_of("touch").empty());
  EXPECT_TRUE(trace_of("swipe").empty());
}

TEST_F(SimulatorAppsTest, FreezeHoldsFrameAndScreenThenCatchesUp) {
  Simulator& sim = start(with_events("  - {at: 10, freeze: 300}\n"));
  ASSERT_TRUE(sim.start_app("g"));
  wait(10);
  auto frozen = sim.screenshot();
  ASSERT_TRUE(frozen);
  ASSERT_TRUE(tap_at(0, 0));  // taken, recorded and ignored
  EXPECT_EQ(last("touch").field("ignored"), "frozen");
  ASSERT_TRUE(sim.swipe(10, 10, 100, 100));
  EXPECT_EQ(last("swipe").field("ignored"), "frozen");
  wait(200);  // A's timer fell due at 100
  EXPECT_EQ(sim.screen_name(), "A");
  auto still = sim.screenshot();
  ASSERT_TRUE(still);
  EXPECT_EQ(cv::norm(*frozen, *still, cv::NORM_INF), 0);
  wait_until(310);
  EXPECT_EQ(sim.screen_name(), "B");
  EXPECT_NEAR(last("screen").t - start_time_, 310, 1e-3);
}

TEST_F(SimulatorAppsTest, CommandsToAFrozenDeviceTakeEffectWhenItThaws) {
  Simulator& sim = start(with_events("  - {at: 10, freeze: 300}\n"));
  ASSERT_TRUE(sim.start_app("g"));
  wait(20);
  ASSERT_TRUE(sim.stop_app("g"));
  EXPECT_EQ(sim.front_app(), "g");
  EXPECT_EQ(sim.screen_name(), "A");
  wait_until(310);
  EXPECT_EQ(sim.screen_name(), "launcher");
}

TEST_F(SimulatorAppsTest, RebootIsUnreachableThenShowsTheLauncherWithAppsStopped) {
  struct Case {
    std::string events;
    double at, seconds;
  } cases[] = {
      {"  - {at: 10, reboot: true, seconds: 60}\n", 10, 60},
      {"  - {at: 10, reboot: true}\n", 10, 30},
      {"  []\n", 20, 30},  // the device command; device.reboot defaults to 30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events);
    Simulator& sim = start(with_events(c.events));
    ASSERT_TRUE(sim.start_app("g"));
    wait_until(c.at);
    if (c.events == "  []\n") {
      ASSERT_TRUE(sim.reboot());
    }
    EXPECT_FALSE(sim.reachable());
    EXPECT_FALSE(sim.screenshot());
    wait_until(c.at + c.seconds - 0.1);
    EXPECT_FALSE(sim.reachable());
    wait_until(c.at + c.seconds);
    EXPECT_TRUE(sim.reachable());
    EXPECT_EQ(sim.screen_name(), "launcher");
    EXPECT_EQ(last("fault").field("action"), "reboot");
    EXPECT_EQ(screens().back(), "launcher");
    ASSERT_TRUE(sim.start_app("g"));
    EXPECT_EQ(last("app").field("action"), "start");  // it had been stopped
  }
}

TEST_F(SimulatorAppsTest, VisitEventsFireOnTheirCountedArrival) {
  Simulator& sim = start(with_events("  - {visit: B, count: 2, crash: g}\n"
                                     "  - {visit: A, count: 2, popup: P}\n"));
  ASSERT_TRUE(sim.start_app("g"));
  EXPECT_TRUE(sim.popups().empty());
  tap_at(0, 0);  // B, 1st
  tap_at(0, 0);  // A, 2nd: the pop-up
  EXPECT_EQ(sim.screen_name(), "A");
  EXPECT_EQ(sim.popups(), std::vector<std::string>{"P"});
  tap_at(0.3, 0.2);
  tap_at(0, 0);  // B, 2nd: the crash
  EXPECT_EQ(sim.screen_name(), "launcher");
  EXPECT_EQ(screens(), (std::vector<std::string>{"launcher", "A", "B", "A", "B", "launcher"}));
}

// A visit event with a delay belongs to that visit: it fires only while the
// arrival that set it off is still the app's screen.
TEST_F(SimulatorAppsTest, DelayedVisitEventFiresOnlyWhileItsVisitLasts) {
  struct Case {
    const char* what;
    double leave_at;    // seconds after reaching B that a touch leaves it (0: never)
    double return_at;   // and a touch on A brings it back (0: never)
    bool crashed;
  } cases[] = {
      {"the visit lasts", 0, 0, true},
      {"left before the delay", 150, 0, false},
      {"left and back again", 50, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Simulator& sim = start(with_events("  - {visit: B, count: 1, delay: 200, crash: g}\n"));
    ASSERT_TRUE(sim.start_app("g"));
    tap_at(0, 0);  // to B
    const double reached = elapsed();
    if (c.leave_at > 0) {
      wait_until(reached + c.leave_at);
      tap_at(0, 0);  // back to A
    }
    if (c.return_at > 0) {
      wait_until(reached + c.return_at);
      tap_at(0, 0);  // B again, a visit of its own
    }
    wait_until(reached + 199.9);
    EXPECT_TRUE(trace_of("fault").empty());
    wait_until(reached + 200);
    EXPECT_EQ(sim.screen_name() == "launcher", c.crashed);
    EXPECT_EQ(trace_of("fault").size(), c.crashed ? 1u : 0u);
    if (!c.crashed) {
      ASSERT_EQ(trace_of("event").size(), 1u);
      EXPECT_EQ(last("event").field("action"), "dropped");
      EXPECT_EQ(last("event").field("event"), "crash");
      EXPECT_EQ(last("event").field("visit"), "B");
    } else {
      EXPECT_NEAR(last("fault").t - start_time_, reached + 200, 1e-6);
    }
  }
}

TEST_F(SimulatorAppsTest, HungGameStandsStillAndAnswersUntilItIsStopped) {
  Simulator& sim = start(with_events("  - {at: 10, hang: g}\n  - {at: 20, popup: P}\n"));
  ASSERT_TRUE(sim.start_app("g"));
  auto before = sim.screenshot();
  wait(10);
  tap_at(0, 0);  // would go to B
  EXPECT_EQ(last("fault").field("action"), "hang");
  EXPECT_EQ(last("touch").field("ignored"), "hung");
  EXPECT_EQ(last("touch").field("name"), "A");
  EXPECT_EQ(last("touch").field("element"), "b.png");
  ASSERT_TRUE(sim.swipe(10, 10, 100, 100));
  EXPECT_EQ(last("swipe").field("ignored"), "hung");
  wait(200);  // past A's timer and the pop-up's time
  EXPECT_TRUE(sim.reachable());
  EXPECT_EQ(sim.screen_name(), "A");
  EXPECT_TRUE(sim.popups().empty());
  EXPECT_EQ(last("popup").field("action"), "dropped");
  auto hung = sim.screenshot();
  ASSERT_TRUE(before && hung);
  EXPECT_EQ(cv::norm(*before, *hung, cv::NORM_INF), 0);
  ASSERT_TRUE(sim.start_app("g"));  // to the front as it was: still hung
  tap_at(0, 0);
  EXPECT_EQ(sim.screen_name(), "A");

  // Stopping it ends the hang: it starts afresh and runs again.
  ASSERT_TRUE(sim.stop_app("g"));
  ASSERT_TRUE(sim.start_app("g"));
  EXPECT_EQ(last("app").field("action"), "start");
  tap_at(0, 0);
  EXPECT_EQ(sim.screen_name(), "B");
  EXPECT_EQ(screens(), (std::vector<std::string>{"launcher", "A", "launcher", "A", "B"}));
}

TEST_F(SimulatorAppsTest, TimedPopupShowsOverTheAppInFrontOnly) {
  Simulator& sim = start(with_events("  - {at: 10, popup: P}\n  - {at: 20, popup: P}\n"));
  ASSERT_TRUE(sim.start_app("g"));
  wait(10);
  EXPECT_EQ(sim.popups(), std::vector<std::string>{"P"});
  tap_at(0, 0);  // modal: A's rule does not apply
  EXPECT_EQ(sim.screen_name(), "A");
  ASSERT_TRUE(sim.stop_app("g"));
  wait(10);
  EXPECT_TRUE(sim.popups().empty());
  EXPECT_EQ(last("popup").field("action"), "dropped");
}


// Two devices on one board, as two node processes have: the owner's start
// moves a joiner that sits in the shared room to the accept screen, not one
// still in a room of its own; posts made before a device joined the board
// are no news to it.
TEST_F(SimulatorAppsTest, SignalsOnABoardMoveTheOtherDevice) {
  const char* yaml = R"(
apps: {g: {start: 房间}}
screens:
  房间:
    show: [{image: start.png, at: [0, 0]}, {image: join.png, at: [0.3, 0]}]
    touch: [{on: start.png, go: 确认, signal: 开始匹配}, {on: join.png, go: 组队房间}]
  组队房间: {}
  确认: {}
events:
  - {signal: 开始匹配, screen: 组队房间, go: 确认}
)";
  const std::string board = dir_.file("board");
  std::string error;
  auto device = [&](const std::string& name) {
    auto scenario = parse_scenario(yaml, "test.yaml", &error);
    auto sim = Simulator::Create(std::move(*scenario), dir_.file(name + ".jsonl"), &error);
    sim->attach_board(board, name);
    EXPECT_TRUE(sim->start_app("g"));
    return sim;
  };
  auto owner = device("node0");
  auto joiner = device("node1");
  const cv::Point start_button{480, 270}, join_button{768, 270};  // (0, 0) and (0.3, 0) on 960x540

  ASSERT_TRUE(owner->tap(start_button.x, start_button.y));
  EXPECT_EQ(owner->screen_name(), "确认");
  EXPECT_EQ(joiner->screen_name(), "房间");

  ASSERT_TRUE(owner->stop_app("g") && owner->start_app("g"));
  ASSERT_TRUE(joiner->tap(join_button.x, join_button.y));
  ASSERT_EQ(joiner->screen_name(), "组队房间");
  ASSERT_TRUE(owner->tap(start_button.x, start_button.y));
  EXPECT_EQ(joiner->screen_name(), "确认");
  EXPECT_EQ(read_trace(dir_.file("node1.jsonl")).back().field("name"), "确认");

  auto newcomer = device("node2");
  ASSERT_TRUE(newcomer->tap(join_button.x, join_button.y));
  EXPECT_EQ(newcomer->screen_name(), "组队房间");
}

}  // namespace
}  // namespace kelvane::sim
