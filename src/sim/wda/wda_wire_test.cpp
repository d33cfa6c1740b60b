// The toolkit's WebDriverAgent backend against the simulated server over
// HTTP: sessions, pixels and points, the gestures sent, the old routes, apps,
// every fault switch and the MJPEG stream. The simulator runs on a manual
// clock that the server's threads read; the test moves it to switch faults
// on and off.
#include <gtest/gtest.h>

#include <functional>

#include <opencv2/core.hpp>

#include "adb_test_support.h"
#include "log.h"
#include "test_support.h"
#include "trace.h"
#include "wda/wda_backend.h"
#include "wda/wda_server.h"
#include "wda_test_fixture.h"

namespace kelvane::sim {
namespace {

using nlohmann::json;
using tapforge::WdaBackend;
using testing::SharedManualClock;

constexpr const char* kGame = "com.tencent.smoba";

// A login screen whose image (at the centre) leads to the lobby, whose image
// (up right) takes swipes; a second app beside the game.
std::string scenario(int scale, const std::string& events) {
  return "device: {type: ios, resolution: [960, 540], scale: " + std::to_string(scale) + R"(}
apps:
  com.tencent.smoba: {start: 登录}
  com.example.notes: {start: 笔记, orientation: portrait}
screens:
  登录:
    app: com.tencent.smoba
    show: [{image: tpl1692947242096.png, at: [0, 0]}]
    touch: [{on: tpl1692947242096.png, go: 大厅}]
  大厅:
    app: com.tencent.smoba
    show: [{image: tpl1692951432616.png, at: [0.3, -0.2]}]
    swipe: [{on: tpl1692951432616.png}]
  笔记:
    app: com.example.notes
    show: [{image: tpl1693669091002.png, at: [0, -0.3]}]
    touch: [{on: tpl1693669091002.png, go: 笔记二}]
  笔记二:
    app: com.example.notes
)" + events;
}

class WdaWireTest : public testing::ServedWdaTest {
 public:
  void TearDown() override {
    backend_.reset();
    ServedWdaTest::TearDown();
  }

  // The server on the scenario, and a backend on it (connected) with a short
  // time limit; mjpeg: the server streams and the backend may use it.
  void start(const std::string& events = "", int scale = 3, bool mjpeg = false, double timeout = 2) {
    backend_.reset();
    serve(scenario(scale, events), mjpeg);
    if (!server_) return;
    tapforge::WdaOptions o;
    o.timeout = timeout;
    o.mjpeg_port = mjpeg ? server_->mjpeg_port() : 0;
    backend_ = std::make_unique<WdaBackend>(tapforge::WdaLink{"127.0.0.1", server_->port()}, o);
  }
  void open_game() {
    ASSERT_TRUE(backend_->connect()) << log_.text();
    ASSERT_TRUE(backend_->start_app(kGame)) << log_.text();
    clock_->advance(10);  // past the app's loading frame
  }

  std::vector<WdaRequest> requests(const std::string& suffix) const {
    std::vector<WdaRequest> out;
    for (auto& r : server_->requests())
      if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(r);
    return out;
  }
  std::vector<TraceEntry> trace(const std::string& kind) {
    std::vector<TraceEntry> out;
    for (auto& e : read_trace(dir_.file("trace.jsonl")))
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::string screen() {
    auto screens = screens_visited(read_trace(dir_.file("trace.jsonl")));
    return screens.empty() ? "" : screens.back();
  }

  tapforge::testing::LogCapture log_;
  std::unique_ptr<WdaBackend> backend_;
};

// The session is read from /status, made when there is none, and made again
// once when the server says ours is stale; the call that met the stale id
// goes through.
TEST_F(WdaWireTest, SessionsAreFoundMadeAndRecovered) {
  struct Case {
    const char* name;
    std::string events;
    std::function<void(WdaWireTest&)> before;  // after the first touch
    int sessions_made;                         // POST /session in all
  } cases[] = {
      {"no session yet", "", [](WdaWireTest&) {}, 1},
      {"restart with a new id", "events: [{at: 100, wda: restart}]\n",
       [](WdaWireTest& t) { t.clock_->advance(200); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.events);
    open_game();
    ASSERT_TRUE(backend_->tap(10, 10, 0)) << log_.text();
    const std::string first = backend_->session();
    c.before(*this);
    ASSERT_TRUE(backend_->connect()) << log_.text();
    ASSERT_TRUE(backend_->tap(10, 10, 0)) << log_.text();
    EXPECT_EQ(requests("/session").size(), static_cast<size_t>(c.sessions_made));
    EXPECT_EQ(backend_->session(), server_->session_id());
    if (c.sessions_made > 1) {
      EXPECT_NE(backend_->session(), first);
      EXPECT_TRUE(log_.has("session " + first + " is gone")) << log_.text();
    }
    EXPECT_EQ(trace("touch").size(), 2u);  // neither touch was lost nor sent twice
  }
}

// A session the server already has is used, not replaced (a new one would
// end it).
TEST_F(WdaWireTest, TheServersSessionIsTakenFromStatus) {
  start();
  ASSERT_TRUE(backend_->connect());
  const std::string id = backend_->session();
  ASSERT_FALSE(id.empty());
  WdaBackend second({"127.0.0.1", server_->port()}, {2, 0});
  ASSERT_TRUE(second.connect()) << log_.text();
  ASSERT_TRUE(second.tap(1, 1, 0)) << log_.text();
  EXPECT_EQ(second.session(), id);
  EXPECT_EQ(requests("/session").size(), 1u);
}

// Callers give pixels of the frame; the server gets points; the simulator
// records pixels again, so a tap on an element's centre and the ends of a
// swipe land where they were aimed, at either scale.
TEST_F(WdaWireTest, PixelsBecomePointsAtTheScale) {
  for (int scale : {2, 3}) {
    SCOPED_TRACE(scale);
    start("", scale);
    open_game();
    auto frame = backend_->screenshot();
    ASSERT_TRUE(frame) << log_.text();
    EXPECT_EQ(frame->size(), cv::Size(960, 540));
    ASSERT_TRUE(backend_->scale());
    EXPECT_DOUBLE_EQ(*backend_->scale(), scale);
    EXPECT_TRUE(log_.has("scale " + std::to_string(scale) + " (960x540 pixels over")) << log_.text();

    ASSERT_TRUE(backend_->tap(480, 270, 0)) << log_.text();  // the login image's centre
    auto sent = requests("/actions").back().body["actions"][0]["actions"][0];
    EXPECT_DOUBLE_EQ(sent["x"].get<double>(), 480.0 / scale);
    auto touches = trace("touch");
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_EQ(touches[0].number("x"), 480);
    EXPECT_EQ(touches[0].number("y"), 270);
    EXPECT_EQ(screen(), "大厅");

    ASSERT_TRUE(backend_->swipe(768, 78, 300, 400, 0.5)) << log_.text();  // from the lobby's image
    auto swipes = trace("swipe");
    ASSERT_EQ(swipes.size(), 1u);
    EXPECT_EQ(swipes[0].number("x"), 768);
    EXPECT_EQ(swipes[0].number("y"), 78);
    EXPECT_EQ(swipes[0].number("x2"), 300);
    EXPECT_EQ(swipes[0].number("y2"), 400);
    EXPECT_DOUBLE_EQ(*swipes[0].number("duration"), 0.5);
  }
}

// A portrait screen comes turned to landscape, as the game's frames are; a
// touch on the turned frame lands on the screen as it stands.
TEST_F(WdaWireTest, APortraitScreenComesTurnedAndTouchesLandWhereAimed) {
  start("", 2);
  ASSERT_TRUE(backend_->connect());
  ASSERT_TRUE(backend_->start_app("com.example.notes"));
  auto frame = backend_->screenshot();
  auto truth = sim_->screenshot();
  ASSERT_TRUE(frame && truth) << log_.text();
  ASSERT_EQ(truth->size(), cv::Size(540, 960));
  cv::Mat turned;
  cv::rotate(*truth, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  EXPECT_EQ(cv::norm(*frame, turned, cv::NORM_INF), 0);
  // The image's centre: (270, 318) upright, (318, 269) in the turned frame.
  ASSERT_TRUE(backend_->tap(318, 269, 0)) << log_.text();
  auto touches = trace("touch");
  ASSERT_EQ(touches.size(), 1u);
  EXPECT_EQ(touches[0].number("x"), 270);
  EXPECT_EQ(touches[0].number("y"), 318);
  EXPECT_EQ(screen(), "笔记二");
}

// Holds and swipe durations reach the server in milliseconds, as one touch
// pointer; values compared, not bytes.
TEST_F(WdaWireTest, HoldsAndDurationsInTheRecordedActions) {
  start("", 2);
  open_game();
  ASSERT_TRUE(backend_->tap(100, 50, 0.3));
  ASSERT_TRUE(backend_->swipe(100, 50, 300, 150, 0.8));
  ASSERT_TRUE(backend_->tap(10, 20, 0));
  auto actions = requests("/actions");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].body, tapforge::tap_actions(50, 25, 300));
  EXPECT_EQ(actions[1].body, tapforge::swipe_actions(50, 25, 150, 75, 800));
  EXPECT_EQ(actions[2].body, tapforge::tap_actions(5, 10, 0));
  EXPECT_EQ(actions[0].body["actions"][0]["parameters"]["pointerType"], "touch");
  EXPECT_EQ(backend_->gestures(), WdaBackend::Gestures::kW3c);
  auto touches = trace("touch");
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_DOUBLE_EQ(*touches[0].number("duration"), 0.3);
}

// A server without W3C actions is found out once; from then on touches take
// its old routes (the tap as /wda/tap/0 before 6.0), holds and drags too.
TEST_F(WdaWireTest, AnOldServerGetsTheOldRoutesChosenOnce) {
  start("events: [{at: 0, wda: old_server}]\n", 2);
  open_game();
  ASSERT_TRUE(backend_->tap(480, 270, 0)) << log_.text();
  ASSERT_TRUE(backend_->tap(100, 100, 0)) << log_.text();
  ASSERT_TRUE(backend_->tap(100, 100, 0.4)) << log_.text();
  ASSERT_TRUE(backend_->swipe(768, 78, 300, 400, 0.5)) << log_.text();
  EXPECT_EQ(backend_->gestures(), WdaBackend::Gestures::kLegacy);
  EXPECT_EQ(requests("/actions").size(), 1u);
  EXPECT_EQ(requests("/wda/tap").size(), 1u);  // tried once, then /wda/tap/0
  ASSERT_EQ(requests("/wda/tap/0").size(), 2u);
  EXPECT_EQ(requests("/wda/tap/0")[0].body, (json{{"x", 240}, {"y", 135}}));
  ASSERT_EQ(requests("/wda/touchAndHold").size(), 1u);
  EXPECT_EQ(requests("/wda/touchAndHold")[0].body, (json{{"x", 50}, {"y", 50}, {"duration", 0.4}}));
  ASSERT_EQ(requests("/wda/dragfromtoforduration").size(), 1u);
  EXPECT_EQ(requests("/wda/dragfromtoforduration")[0].body,
            (json{{"fromX", 384}, {"fromY", 39}, {"toX", 150}, {"toY", 200}, {"duration", 0.5}}));
  EXPECT_EQ(screen(), "大厅");
  EXPECT_EQ(trace("swipe").size(), 1u);
  EXPECT_TRUE(log_.has("no W3C actions")) << log_.text();
}

TEST_F(WdaWireTest, AppsByBundleId) {
  start();
  ASSERT_TRUE(backend_->connect());
  EXPECT_EQ(backend_->app_state(kGame), 1);
  EXPECT_TRUE(backend_->app_installed(kGame));
  EXPECT_FALSE(backend_->app_installed("com.example.absent"));
  ASSERT_TRUE(backend_->start_app(kGame));
  EXPECT_EQ(requests("/wda/apps/launch")[0].body,
            (json{{"bundleId", kGame}, {"shouldWaitForQuiescence", false}}));
  EXPECT_EQ(backend_->app_state(kGame), 4);
  EXPECT_EQ(backend_->front_app(), kGame);
  ASSERT_TRUE(backend_->start_app("com.example.notes"));
  EXPECT_EQ(backend_->app_state(kGame), 3);
  EXPECT_EQ(backend_->front_app(), "com.example.notes");
  ASSERT_TRUE(backend_->home_screen());
  EXPECT_EQ(backend_->front_app(), "com.apple.springboard");
  ASSERT_TRUE(backend_->stop_app(kGame));
  EXPECT_EQ(backend_->app_state(kGame), 1);
  EXPECT_TRUE(backend_->stop_app(kGame));  // stopped already: stopped all the same
  EXPECT_FALSE(backend_->start_app("com.example.absent"));
  EXPECT_TRUE(log_.has("launch com.example.absent")) << log_.text();
}

// Every fault gives a line and a false answer within the time limit, and
// the next call after the fault ends works. A capture slower than the limit
// is not waited out.
TEST_F(WdaWireTest, EveryFaultIsALineAndFalseThenRecovery) {
  struct Case {
    const char* fault;
    bool touch;  // the fault is seen by a touch, else by a screenshot
    const char* said;
  } cases[] = {
      {"slow_capture", false, "GET /screenshot: no answer within 1 s"},
      {"capture_fails", false, "500 unable to capture screen"},
      {"empty_body", false, "an empty answer"},
      {"not_json", false, "not a JSON object"},
      {"cut_answer", false, "closed before a whole answer"},
      {"app_gone", true, "400 invalid element state"},
      {"restart", true, "closed before a whole answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string events = std::string("events: [{at: 100, wda: ") + c.fault + ", seconds: 100";
    if (std::string(c.fault) == "slow_capture") events += ", late: 4";
    start(events + "}]\n", 2, false, 1);
    open_game();
    ASSERT_TRUE(backend_->screenshot()) << log_.text();
    clock_->advance(100);
    EXPECT_FALSE(c.touch ? backend_->tap(480, 270, 0) : backend_->screenshot().has_value()) << log_.text();
    EXPECT_TRUE(log_.has(c.said)) << log_.text();
    clock_->advance(200);
    EXPECT_TRUE(backend_->screenshot()) << log_.text();
    EXPECT_TRUE(backend_->tap(480, 270, 0)) << log_.text();
  }
}

// With the agent gone, every call answers false at once with a line; the
// device's reboot does not apply, said once.
TEST_F(WdaWireTest, AGoneAgentAndWhatDoesNotApply) {
  start();
  ASSERT_TRUE(backend_->connect());
  const int port = server_->port();
  server_.reset();
  WdaBackend gone({"127.0.0.1", port}, {1, 0});
  EXPECT_FALSE(gone.connect());
  EXPECT_FALSE(gone.connected());
  EXPECT_FALSE(gone.screenshot());
  EXPECT_FALSE(gone.tap(1, 1, 0));
  EXPECT_EQ(gone.front_app(), "");
  EXPECT_TRUE(log_.has("refused: is the agent running")) << log_.text();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(gone.reboot());
    EXPECT_FALSE(gone.ui_hierarchy());
  }
  const std::string text = log_.text();
  size_t told = 0;
  for (size_t at = text.find("does not apply to iOS"); at != std::string::npos;
       at = text.find("does not apply to iOS", at + 1))
    ++told;
  EXPECT_EQ(told, 2u) << text;
  EXPECT_NE(text.find("rebooting"), std::string::npos) << text;
}

// MJPEG is kept when it answers faster than PNG polling (here, screenshots
// that come late); when the stream drops, screenshots come by PNG.
TEST_F(WdaWireTest, MjpegWhenFasterAndPngWhenTheStreamDrops) {
  start("events: [{at: 0, wda: slow_capture, late: 0.5}, {at: 100, wda: mjpeg_off}]\n", 2, true, 5);
  open_game();
  EXPECT_EQ(backend_->capture_method(), WdaBackend::Capture::kMjpeg) << log_.text();
  EXPECT_TRUE(log_.has("using MJPEG")) << log_.text();
  auto before = backend_->screenshot();
  ASSERT_TRUE(before) << log_.text();
  EXPECT_EQ(before->size(), cv::Size(960, 540));
  // A frame after a touch shows the touch's effect, not a frame from before it.
  ASSERT_TRUE(backend_->tap(480, 270, 0));
  auto after = backend_->screenshot();
  auto truth = sim_->screenshot();
  ASSERT_TRUE(after && truth);
  EXPECT_LT(cv::norm(*after, *truth, cv::NORM_L1), cv::norm(*after, *before, cv::NORM_L1));
  clock_->advance(100);
  EXPECT_TRUE(backend_->screenshot()) << log_.text();
  EXPECT_EQ(backend_->capture_method(), WdaBackend::Capture::kPng);
  EXPECT_TRUE(log_.has("the MJPEG stream failed")) << log_.text();
}

// Where no stream answers, PNG polling is used, and the log says why.
TEST_F(WdaWireTest, PngWhereNoStreamAnswers) {
  start();
  WdaBackend backend({"127.0.0.1", server_->port()}, {2, testing::free_port()});
  ASSERT_TRUE(backend.connect()) << log_.text();
  EXPECT_EQ(backend.capture_method(), WdaBackend::Capture::kPng);
  EXPECT_TRUE(log_.has("MJPEG failed (cannot connect to the MJPEG server")) << log_.text();
  EXPECT_TRUE(backend.screenshot());
}

}  // namespace
}  // namespace kelvane::sim
