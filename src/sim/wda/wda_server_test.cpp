// The simulated WebDriverAgent server through the library's HTTP client:
// routes, sessions, points and pixels, apps, the MJPEG stream and the fault
// switches, on a manual clock that the server's threads read.
#include "wda_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "trace.h"
#include "wda_test_fixture.h"

namespace kelvane::sim {
namespace {

using nlohmann::json;
using testing::SharedManualClock;

constexpr const char* kGame = "com.tencent.smoba";

// A login screen whose image (at the middle, 60x30 pixels) leads to the
// lobby, and a list to swipe on the lobby; a second app beside the game.
std::string scenario(int scale, const std::string& events) {
  return "device: {type: ios, resolution: [960, 540], scale: " + std::to_string(scale) + R"(}
apps:
  com.tencent.smoba: {start: 登录}
  com.example.notes: {start: 笔记}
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
)" + events;
}

class WdaServerTest : public testing::ServedWdaTest {
 public:
  void start(const std::string& events = "", int scale = 3, bool mjpeg = false) {
    serve(scenario(scale, events), mjpeg);
  }

  httplib::Client client(double timeout = 10) {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(static_cast<time_t>(timeout), static_cast<time_t>((timeout - static_cast<int>(timeout)) * 1e6));
    return c;
  }
  httplib::Result get(const std::string& path, double timeout = 10) { return client(timeout).Get(path); }
  httplib::Result post(const std::string& path, const json& body = json::object()) {
    return client().Post(path, body.dump(), "application/json");
  }
  httplib::Result del(const std::string& path) { return client().Delete(path); }
  static json parsed(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }
  static std::string error_of(const httplib::Result& r) { return parsed(r)["value"].value("error", ""); }

  // A session without an app, as a bot makes it.
  std::string session() {
    auto r = post("/session", {{"capabilities", json::object()}});
    EXPECT_TRUE(r && r->status == 200);
    return parsed(r)["sessionId"].get<std::string>();
  }
  std::string on(const std::string& id, const std::string& path) { return "/session/" + id + path; }

  std::vector<TraceEntry> gestures() {
    std::vector<TraceEntry> out;
    for (auto& e : read_trace(dir_.file("trace.jsonl")))
      if (e.kind == "touch" || e.kind == "swipe") out.push_back(e);
    return out;
  }
  static json tap_body(double x, double y, double hold_ms) {
    return {{"actions",
             {{{"type", "pointer"},
               {"id", "f1"},
               {"parameters", {{"pointerType", "touch"}}},
               {"actions",
                {{{"type", "pointerMove"}, {"duration", 0}, {"x", x}, {"y", y}},
                 {{"type", "pointerDown"}, {"button", 0}},
                 {{"type", "pause"}, {"duration", hold_ms}},
                 {{"type", "pointerUp"}, {"button", 0}}}}}}}};
  }
  static json swipe_body(double x, double y, double x2, double y2, double ms) {
    json b = tap_body(x, y, 0);
    auto& items = b["actions"][0]["actions"];
    items[2] = {{"type", "pointerMove"}, {"duration", ms}, {"x", x2}, {"y", y2}};
    return b;
  }

};

// Every route answers in the envelope the real server uses; the error
// objects name what a client recognises.
TEST_F(WdaServerTest, RoutesAnswerAsTheRealServerDoes) {
  start();
  // Before any session /status says so.
  auto status = get("/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->get_header_value("Connection"), "close");
  EXPECT_EQ(status->get_header_value("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(status->get_header_value("Content-Length"), std::to_string(status->body.size()));
  EXPECT_NE(status->body.find("\n  "), std::string::npos);  // pretty-printed
  EXPECT_TRUE(parsed(status)["sessionId"].is_null());
  EXPECT_EQ(parsed(status)["value"]["ready"], true);
  const std::string id = session();
  EXPECT_EQ(parsed(get("/status"))["sessionId"], id);

  struct Case {
    const char* method;
    std::string path;
    json body;
    int status;
    std::string error;  // empty: a value
  };
  const std::vector<Case> cases = {
      {"GET", "/health", nullptr, 200, ""},
      {"GET", on(id, ""), nullptr, 200, ""},
      {"POST", "/session", json::object(), 500, "session not created"},
      {"POST", "/session", {{"desiredCapabilities", json::object()}}, 500, "session not created"},
      {"GET", "/screenshot", nullptr, 200, ""},
      {"GET", on(id, "/screenshot"), nullptr, 200, ""},
      {"GET", on("0A0A0A0A-0000-4000-8000-000000000000", "/screenshot"), nullptr, 404, "invalid session id"},
      {"GET", on("0A0A0A0A-0000-4000-8000-000000000000", "/no/such/route"), nullptr, 404, "unknown command"},
      {"GET", "/no/such/route", nullptr, 404, "unknown command"},
      {"POST", "/wda/apps/state", {{"bundleId", kGame}}, 404, "unknown command"},  // needs a session
      {"POST", "/actions", tap_body(1, 1, 0), 404, "unknown command"},
      {"POST", on(id, "/wda/homescreen"), json::object(), 404, "unknown command"},  // sessionless only
      {"POST", on(id, "/wda/tap/0"), {{"x", 1}, {"y", 1}}, 404, "unknown command"},   // gone since 6.0
      {"POST", on(id, "/wda/tap"), {{"x", 1}}, 400, "invalid argument"},
      {"POST", on(id, "/actions"), {{"actions", {{{"type", "pointer"}, {"id", "m"}, {"actions", json::array()}}}}}, 500,
       "unknown error"},
      {"POST", on(id, "/wda/apps/launch"), {{"bundleId", "com.example.absent"}}, 500, "unknown error"},
      {"POST", on(id, "/wda/pressButton"), {{"name", "power"}}, 400, "invalid argument"},
      {"POST", on(id, "/appium/settings"), {{"settings", {{"mjpegServerFramerate", 0}}}}, 400, "invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    httplib::Result r = std::string(c.method) == "GET" ? get(c.path) : post(c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.path == "/health") {
      EXPECT_NE(r->body.find("I-AM-ALIVE"), std::string::npos);
      continue;
    }
    const json answer = parsed(r);
    ASSERT_FALSE(answer.is_discarded()) << r->body;
    EXPECT_EQ(answer["sessionId"], id);  // the session in force, on every route
    if (c.error.empty()) {
      EXPECT_FALSE(answer["value"].is_object() && answer["value"].contains("error")) << r->body;
    } else {
      EXPECT_EQ(answer["value"]["error"], c.error) << r->body;
      EXPECT_TRUE(answer["value"].contains("message") && answer["value"].contains("traceback")) << r->body;
    }
  }

  // The screenshot is a PNG of the display, without line breaks.
  const std::string shot = parsed(get("/screenshot"))["value"].get<std::string>();
  EXPECT_EQ(shot.find('\n'), std::string::npos);
  EXPECT_EQ(shot.rfind("iVBORw0KGgo", 0), 0u);  // the PNG signature in base64
}

// Sizes in points at either scale; a tap on an element's centre and the two
// ends of a swipe land on the pixels times the scale.
TEST_F(WdaServerTest, PointsBecomePixelsAtTheScale) {
  for (int scale : {2, 3}) {
    SCOPED_TRACE(scale);
    server_.reset();
    sim_.reset();
    start("", scale);
    const std::string id = session();
    const json size = parsed(get("/window/size"))["value"];
    EXPECT_EQ(size, json({{"width", 960 / scale}, {"height", 540 / scale}}));
    const json screen = parsed(get("/wda/screen"))["value"];
    EXPECT_EQ(screen["scale"], scale);
    EXPECT_EQ(screen["screenSize"], size);
    ASSERT_EQ(post(on(id, "/wda/apps/launch"), {{"bundleId", kGame}, {"shouldWaitForQuiescence", false}})->status, 200);
    // The login image's centre is the screen's: (480, 270) pixels.
    ASSERT_EQ(post(on(id, "/actions"), tap_body(480.0 / scale, 270.0 / scale, 0))->status, 200);
    // The lobby's image is centred at (768, 78) pixels: a swipe from it.
    ASSERT_EQ(post(on(id, "/actions"), swipe_body(768.0 / scale, 78.0 / scale, 600.0 / scale, 300.0 / scale, 400))->status,
              200);
    auto g = gestures();
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].field("x"), "480");
    EXPECT_EQ(g[0].field("y"), "270");
    EXPECT_EQ(g[0].field("element"), "tpl1692947242096.png");
    EXPECT_EQ(g[0].field("go"), "大厅");
    EXPECT_EQ(g[1].kind, "swipe");
    EXPECT_EQ(g[1].field("x") + "," + g[1].field("y") + " " + g[1].field("x2") + "," + g[1].field("y2"),
              "768,78 600,300");
    EXPECT_EQ(g[1].field("element"), "tpl1692951432616.png");
  }
}

// Holds and durations reach the device as the routes give them: W3C in
// milliseconds, the legacy routes in seconds.
TEST_F(WdaServerTest, HoldsAndDurationsReachTheTrace) {
  start();
  const std::string id = session();
  struct Case {
    std::string path;
    json body;
    const char* kind;
    double seconds;
  };
  const std::vector<Case> cases = {
      {"/actions", tap_body(10, 10, 250), "touch", 0.25},
      {"/actions", swipe_body(10, 10, 100, 100, 700), "swipe", 0.7},
      {"/wda/tap", {{"x", 10}, {"y", 10}}, "touch", 0},
      {"/wda/touchAndHold", {{"x", 10}, {"y", 10}, {"duration", 1.5}}, "touch", 1.5},
      {"/wda/dragfromtoforduration", {{"fromX", 10}, {"fromY", 10}, {"toX", 50}, {"toY", 60}, {"duration", 0.5}},
       "swipe", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const double before = tapforge::now();
    ASSERT_EQ(post(on(id, c.path), c.body)->status, 200);
    // The call returns once the gesture is over, on the device's clock.
    EXPECT_NEAR(tapforge::now() - before, c.seconds, 1e-6);
    const TraceEntry last = gestures().back();
    EXPECT_EQ(last.kind, c.kind);
    EXPECT_NEAR(*last.number("duration"), c.seconds, 1e-9);
  }
  // Each request as it came, its JSON parsed.
  auto seen = server_->requests();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().path, on(id, "/wda/dragfromtoforduration"));
  EXPECT_EQ(seen.back().body["toY"], 60);
}

// Apps by bundle id: launch, the app in front, the home screen, state and
// terminate, as the device's state machine has them.
TEST_F(WdaServerTest, AppsLaunchTerminateStateAndFront) {
  start();
  const std::string id = session();
  auto state = [&](const std::string& bundle) {
    return parsed(post(on(id, "/wda/apps/state"), {{"bundleId", bundle}}))["value"].get<int>();
  };
  auto front = [&] { return parsed(get("/wda/activeAppInfo"))["value"]["bundleId"].get<std::string>(); };
  EXPECT_EQ(front(), "com.apple.springboard");
  EXPECT_EQ(state(kGame), 1);
  EXPECT_EQ(state("com.example.absent"), 0);
  post(on(id, "/wda/apps/launch"), {{"bundleId", kGame}});
  EXPECT_EQ(state(kGame), 4);
  EXPECT_EQ(front(), kGame);
  post("/wda/homescreen");
  EXPECT_EQ(front(), "com.apple.springboard");
  EXPECT_EQ(state(kGame), 3);  // running behind the home screen
  // Launching a running app brings it back as it was, not afresh.
  post(on(id, "/wda/apps/launch"), {{"bundleId", kGame}});
  EXPECT_EQ(front(), kGame);
  post(on(id, "/wda/apps/launch"), {{"bundleId", "com.example.notes"}});
  EXPECT_EQ(state(kGame), 3);
  EXPECT_EQ(parsed(post(on(id, "/wda/apps/terminate"), {{"bundleId", kGame}}))["value"], true);
  EXPECT_EQ(parsed(post(on(id, "/wda/apps/terminate"), {{"bundleId", kGame}}))["value"], false);
  EXPECT_EQ(state(kGame), 1);
  int starts = 0;
  for (auto& e : read_trace(dir_.file("trace.jsonl")))
    if (e.kind == "app" && e.field("package") == kGame && e.field("action") == "start") ++starts;
  EXPECT_EQ(starts, 1);
}

// One session at a time: a new one ends the old, a deleted one is gone, a
// session that owns its app fails every command once the app has died.
TEST_F(WdaServerTest, SessionsComeAndGoAsOnTheDevice) {
  start("events:\n  - {at: 100, crash: com.tencent.smoba}\n");
  const std::string first = session();
  const std::string second = session();
  EXPECT_NE(first, second);
  EXPECT_EQ(error_of(get(on(first, "/window/size"))), "invalid session id");
  ASSERT_EQ(del(on(second, ""))->status, 200);
  EXPECT_TRUE(parsed(get("/status"))["sessionId"].is_null());
  EXPECT_EQ(error_of(get(on(second, "/window/size"))), "invalid session id");

  auto owned = post("/session", {{"capabilities", {{"alwaysMatch", {{"appium:bundleId", kGame}}}}}});
  const std::string id = parsed(owned)["sessionId"].get<std::string>();
  EXPECT_EQ(parsed(get("/wda/activeAppInfo"))["value"]["bundleId"], kGame);
  EXPECT_EQ(get(on(id, "/window/size"))->status, 200);
  clock_->advance(120);
  auto r = get(on(id, "/window/size"));
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(error_of(r), "invalid element state");
  EXPECT_EQ(get("/window/size")->status, 200);  // sessionless routes still answer
}

// Each fault switch shows as a client meets it, and ends with its time.
TEST_F(WdaServerTest, FaultSwitchesAndTheirEnd) {
  struct Case {
    const char* event;
    std::function<void(WdaServerTest&, const std::string& id)> during, after;
  };
  auto status_ok = [](WdaServerTest& t, const std::string&) {
    auto r = t.get("/status");
    ASSERT_TRUE(r);
    EXPECT_EQ(parsed(r)["value"]["ready"], true);
  };
  auto shot_ok = [](WdaServerTest& t, const std::string& id) {
    auto r = t.get(t.on(id, "/screenshot"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  };
  const std::vector<Case> cases = {
      {"{wda: capture_fails, seconds: 60}",
       [](WdaServerTest& t, const std::string& id) {
         auto r = t.get(t.on(id, "/screenshot"));
         EXPECT_EQ(r->status, 500);
         EXPECT_EQ(error_of(r), "unable to capture screen");
       },
       shot_ok},
      {"{wda: slow_capture, seconds: 60, late: 30}",
       [](WdaServerTest& t, const std::string& id) { EXPECT_FALSE(t.get(t.on(id, "/screenshot"), 0.2)); }, shot_ok},
      {"{wda: empty_body, seconds: 60}",
       [](WdaServerTest& t, const std::string&) {
         auto r = t.get("/status");
         ASSERT_TRUE(r);
         EXPECT_EQ(r->body, "");
       },
       status_ok},
      {"{wda: not_json, seconds: 60}",
       [](WdaServerTest& t, const std::string&) { EXPECT_TRUE(parsed(t.get("/status")).is_discarded()); }, status_ok},
      {"{wda: cut_answer, seconds: 60}", [](WdaServerTest& t, const std::string&) { EXPECT_FALSE(t.get("/status")); },
       status_ok},
      {"{disconnect: 60}", [](WdaServerTest& t, const std::string&) { EXPECT_FALSE(t.get("/status")); }, status_ok},
      {"{wda: app_gone, seconds: 60}",
       [](WdaServerTest& t, const std::string& id) {
         EXPECT_EQ(error_of(t.get(t.on(id, "/window/size"))), "invalid element state");
         EXPECT_EQ(t.get("/window/size")->status, 200);
       },
       shot_ok},
      {"{wda: old_server, seconds: 60}",
       [](WdaServerTest& t, const std::string& id) {
         EXPECT_EQ(error_of(t.post(t.on(id, "/actions"), tap_body(1, 1, 0))), "unknown command");
         EXPECT_EQ(error_of(t.post(t.on(id, "/wda/tap"), {{"x", 1}, {"y", 1}})), "unknown command");
         EXPECT_EQ(t.post(t.on(id, "/wda/tap/0"), {{"x", 1}, {"y", 1}})->status, 200);
         EXPECT_EQ(t.post(t.on(id, "/wda/dragfromtoforduration"),
                          {{"fromX", 1}, {"fromY", 1}, {"toX", 9}, {"toY", 9}, {"duration", 0}})
                       ->status,
                   200);
       },
       [](WdaServerTest& t, const std::string& id) {
         EXPECT_EQ(t.post(t.on(id, "/actions"), tap_body(1, 1, 0))->status, 200);
         EXPECT_EQ(error_of(t.post(t.on(id, "/wda/tap/0"), {{"x", 1}, {"y", 1}})), "unknown command");
       }},
      {"{wda: restart, seconds: 60}", [](WdaServerTest& t, const std::string&) { EXPECT_FALSE(t.get("/status")); },
       [](WdaServerTest& t, const std::string& id) {
         // Back without the session: the old id is stale, a new one works.
         EXPECT_TRUE(parsed(t.get("/status"))["sessionId"].is_null());
         EXPECT_EQ(error_of(t.get(t.on(id, "/window/size"))), "invalid session id");
         EXPECT_EQ(t.get(t.on(t.session(), "/window/size"))->status, 200);
       }},
      {"{wda: restart}",
       [](WdaServerTest& t, const std::string& id) {
         EXPECT_EQ(error_of(t.get(t.on(id, "/window/size"))), "invalid session id");
       },
       status_ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    server_.reset();
    sim_.reset();
    start(std::string("events:\n  - {at: 100, ") + (c.event + 1) + "\n");
    const std::string id = session();
    ASSERT_EQ(get(on(id, "/screenshot"))->status, 200);
    clock_->advance(110);
    c.during(*this, id);
    clock_->advance(60);
    c.after(*this, id);
  }
}

// One part of the MJPEG stream, decoded; nothing when the stream does not answer.
std::optional<cv::Mat> first_mjpeg_frame(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(5, 0);
  std::string got;
  std::optional<cv::Mat> frame;
  c.Get("/", [&](const char* data, size_t n) {
    got.append(data, n);
    const size_t head_end = got.find("\r\n\r\n");
    const size_t len_at = got.find("Content-Length: ");
    if (head_end == std::string::npos || len_at == std::string::npos) return true;
    const size_t len = std::stoul(got.substr(len_at + 16));
    if (got.size() < head_end + 4 + len) return true;
    std::vector<uchar> jpeg(got.begin() + head_end + 4, got.begin() + head_end + 4 + len);
    frame = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    return false;
  });
  return frame;
}

// The stream sends JPEG frames of the display at the scaling the settings
// ask for, and stops while it is switched off.
TEST_F(WdaServerTest, MjpegStreamFollowsSettingsAndSwitch) {
  start("events:\n  - {at: 100, wda: mjpeg_off, seconds: 60}\n", 3, true);
  ASSERT_GT(server_->mjpeg_port(), 0);
  auto frame = first_mjpeg_frame(server_->mjpeg_port());
  ASSERT_TRUE(frame && !frame->empty());
  EXPECT_EQ(frame->size(), cv::Size(960, 540));
  const std::string id = session();
  ASSERT_EQ(post(on(id, "/appium/settings"), {{"settings", {{"mjpegScalingFactor", 50}}}})->status, 200);
  frame = first_mjpeg_frame(server_->mjpeg_port());
  ASSERT_TRUE(frame && !frame->empty());
  EXPECT_EQ(frame->size(), cv::Size(480, 270));
  clock_->advance(110);
  EXPECT_FALSE(first_mjpeg_frame(server_->mjpeg_port()));
  clock_->advance(60);
  EXPECT_TRUE(first_mjpeg_frame(server_->mjpeg_port()));
}

// Only an iOS device has a WebDriverAgent server.
TEST(WdaServerStart, RefusesAnAndroidScenario) {
  std::string error;
  auto s = parse_scenario("apps: {g: {start: A}}\nscreens: {A: {}}\n", "a.yaml", &error);
  ASSERT_TRUE(s) << error;
  auto sim = Simulator::Create(std::move(*s), "", &error);
  ASSERT_TRUE(sim);
  EXPECT_FALSE(WdaServer::Start(std::shared_ptr<Simulator>(std::move(sim)), {}, &error));
  EXPECT_NE(error.find("device.type is android"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelvane::sim
