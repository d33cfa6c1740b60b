#include "wda_server.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include <opencv2/imgcodecs.hpp>

#include "clock.h"
#include "wda_actions.h"
#include "wda_http.h"
#include "wda_mjpeg.h"

namespace kelvane::sim {

using nlohmann::json;

namespace {

constexpr const char* kSpringboard = "com.apple.springboard";
constexpr const char* kJsonType = "application/json;charset=UTF-8";
constexpr const char* kSdk = "17.4";

// Where a route may be called: with a session, without one, or both.
enum class Mode { Session, Sessionless, Both };
// Which servers have it: every one, only those before the W3C-era routes
// (the "old server" switch), or only the newer ones.
enum class Era { Any, Old, New };

struct Route {
  const char* method;
  const char* path;  // ":uuid" matches one segment
  Mode mode;
  Era era = Era::Any;
};

// The routes served, by the path after any /session/{id} prefix ("" is the
// session itself).
const Route kRoutes[] = {
    {"GET", "/status", Mode::Sessionless},
    {"GET", "/health", Mode::Sessionless},
    {"POST", "/session", Mode::Sessionless},
    {"GET", "", Mode::Session},
    {"DELETE", "", Mode::Session},
    {"GET", "/screenshot", Mode::Both},
    {"GET", "/window/size", Mode::Both},
    {"GET", "/wda/screen", Mode::Both},
    {"GET", "/wda/activeAppInfo", Mode::Both},
    {"POST", "/wda/homescreen", Mode::Sessionless},
    {"POST", "/wda/pressButton", Mode::Session},
    {"POST", "/wda/apps/launch", Mode::Session},
    {"POST", "/wda/apps/activate", Mode::Session},
    {"POST", "/wda/apps/terminate", Mode::Session},
    {"POST", "/wda/apps/state", Mode::Session},
    {"POST", "/wda/apps/launchUnattached", Mode::Sessionless},
    {"POST", "/wda/tap", Mode::Session, Era::New},
    {"POST", "/wda/tap/:uuid", Mode::Session, Era::Old},
    {"POST", "/wda/touchAndHold", Mode::Session},
    {"POST", "/wda/dragfromtoforduration", Mode::Session},
    {"POST", "/actions", Mode::Session, Era::New},
    {"GET", "/appium/settings", Mode::Session},
    {"POST", "/appium/settings", Mode::Session},
};

bool path_matches(const std::string& pattern, const std::string& path) {
  size_t i = 0, j = 0;
  while (i < pattern.size() && j < path.size()) {
    if (pattern[i] == ':') {
      const size_t seg_end = path.find('/', j);
      const size_t end = seg_end == std::string::npos ? path.size() : seg_end;
      if (end == j) return false;
      j = end;
      i = pattern.find('/', i);
      if (i == std::string::npos) i = pattern.size();
      continue;
    }
    if (pattern[i] != path[j]) return false;
    ++i;
    ++j;
  }
  return i == pattern.size() && j == path.size();
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A session id in the shape of the real ones (a UUID), the same for the
// same count on every run.
std::string session_uuid(uint64_t count) {
  uint64_t z = count * 0x9E3779B97F4A7C15ull + 0x5EEDull;
  auto mix = [&z] {
    z += 0x9E3779B97F4A7C15ull;
    uint64_t r = z;
    r = (r ^ (r >> 30)) * 0xBF58476D1CE4E5B9ull;
    r = (r ^ (r >> 27)) * 0x94D049BB133111EBull;
    return r ^ (r >> 31);
  };
  const uint64_t a = mix(), b = mix();
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-4%03X-8%03X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                static_cast<unsigned>((b >> 48) & 0xFFF), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return text;
}

// An answer before it is put in the envelope.
struct Answer {
  int status = 200;
  json value;
  std::string html;  // /health answers a page, not JSON
};

Answer error(int status, const std::string& name, const std::string& message) {
  return {status, json{{"error", name}, {"message", message}, {"traceback", ""}}, ""};
}

Answer invalid_argument(const std::string& message) { return error(400, "invalid argument", message); }

bool number(const json& body, const char* key, double* out) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number()) return false;
  *out = it->get<double>();
  return std::isfinite(*out);
}

std::string text(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// A stable pid per app, as a device shows one.
int64_t pid_of(const std::string& bundle) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bundle) h = (h ^ c) * 1099511628211ull;
  return 200 + static_cast<int64_t>(h % 30000);
}

}  // namespace

struct WdaServer::Impl {
  struct Session {
    std::string id;
    std::string bundle;     // the app it owns (empty: none)
    bool terminate = true;  // ending the session stops its app
  };

  std::shared_ptr<Simulator> sim;
  int scale = 2;
  WdaServerOptions options;
  WdaHttp http;
  std::unique_ptr<WdaMjpeg> mjpeg;
  int port = -1;

  mutable std::mutex mu;  // commands run one at a time, as on the device
  std::mutex settings_mu;  // the settings, which the stream reads too
  std::optional<Session> session;
  uint64_t sessions_made = 0;
  int restarts_seen = 0;
  json settings = {{"mjpegServerFramerate", 10},     {"mjpegServerScreenshotQuality", 25},
                   {"mjpegScalingFactor", 100},      {"screenshotQuality", 3},
                   {"waitForIdleTimeout", 10},       {"screenshotOrientation", "auto"}};
  std::vector<WdaRequest> requests;
  cv::Mat last_frame;       // the last frame sent and its encoding, for an unchanged screen
  std::string last_base64;
  std::string last_envelope;  // ... and the answer that carried it, with its session
  std::string last_envelope_session;

  void handle(const httplib::Request& req, httplib::Response& res);
  Answer dispatch(const std::string& method, const Route& route, const json& body, const Simulator::WdaSwitches& sw);
  Answer create_session(const json& body);
  void end_session();
  Answer screenshot(const Simulator::WdaSwitches& sw);
  Answer app_command(const std::string& rest, const json& body);
  Answer tap_at(const json& body);
  bool gesture(const WdaGesture& g);
  json window_size();
  std::string front_bundle();
  WdaMjpeg::Settings mjpeg_settings();
  void record(WdaRequest r);
};

void WdaServer::Impl::record(WdaRequest r) {
  if (!options.requests.empty()) {
    const json line = {{"method", r.method}, {"path", r.path}, {"body", r.body}, {"status", r.status}};
    if (FILE* f = std::fopen(options.requests.c_str(), "a")) {
      const std::string s = line.dump() + "\n";
      std::fwrite(s.data(), 1, s.size(), f);
      std::fclose(f);
    }
  }
  requests.push_back(std::move(r));
}

json WdaServer::Impl::window_size() {
  const cv::Size px = sim->display();
  return {{"width", px.width / scale}, {"height", px.height / scale}};
}

std::string WdaServer::Impl::front_bundle() {
  auto front = sim->front_app();
  if (!front || *front == kLauncherPackage) return kSpringboard;
  return *front;
}

WdaMjpeg::Settings WdaServer::Impl::mjpeg_settings() {
  std::lock_guard<std::mutex> lock(settings_mu);
  WdaMjpeg::Settings s;
  s.framerate = settings["mjpegServerFramerate"].get<int>();
  s.quality = settings["mjpegServerScreenshotQuality"].get<int>();
  s.scaling = settings["mjpegScalingFactor"].get<int>();
  return s;
}

void WdaServer::Impl::end_session() {
  if (session && !session->bundle.empty() && session->terminate) sim->stop_app(session->bundle);
  session.reset();
}

Answer WdaServer::Impl::create_session(const json& body) {
  auto caps_it = body.find("capabilities");
  if (caps_it == body.end() || !caps_it->is_object())
    return error(500, "session not created", "'capabilities' is mandatory to create a new session");
  // alwaysMatch, then the first firstMatch, the vendor prefix taken off.
  json caps = json::object();
  auto take = [&caps](const json& from) {
    if (!from.is_object()) return;
    for (const auto& [k, v] : from.items()) caps[k.rfind("appium:", 0) == 0 ? k.substr(7) : k] = v;
  };
  take(caps_it->value("alwaysMatch", json::object()));
  const json first = caps_it->value("firstMatch", json::array());
  if (first.is_array() && !first.empty()) take(first[0]);
  const std::string bundle = text(caps, "bundleId");
  auto flag = [&caps](const char* key) { return !caps.contains(key) || !caps[key].is_boolean() || caps[key].get<bool>(); };
  // A new session ends the one before.
  end_session();
  if (!bundle.empty()) {
    if (!sim->app_installed(bundle))
      return error(500, "session not created", "The application '" + bundle + "' is not installed on the device");
    if (flag("forceAppLaunch") && sim->app_running(bundle)) sim->stop_app(bundle);
    sim->start_app(bundle);
  }
  session = Session{session_uuid(++sessions_made), bundle, flag("shouldTerminateApp")};
  return {200, json{{"sessionId", session->id}, {"capabilities", {{"device", "iphone"}, {"sdkVersion", kSdk}}}}, ""};
}

Answer WdaServer::Impl::screenshot(const Simulator::WdaSwitches& sw) {
  if (sw.on.count("capture_fails"))
    return error(500, "unable to capture screen", "Cannot take a screenshot within 20000 ms timeout");
  if (sw.on.count("slow_capture")) {
    // The answer comes late, or not at all once the client has hung up.
    const double until = tapforge::real_now() + sw.late;
    while (tapforge::real_now() < until && !WdaHttp::peer_gone()) tapforge::real_sleep(0.01);
  }
  auto frame = sim->screenshot();
  if (!frame) return error(500, "unable to capture screen", "Cannot take a screenshot within 20000 ms timeout");
  const bool same = !last_frame.empty() && last_frame.size() == frame->size() && last_frame.type() == frame->type() &&
                    std::memcmp(last_frame.data, frame->data, frame->total() * frame->elemSize()) == 0;
  if (!same) {
    std::vector<uchar> png;
    cv::imencode(".png", *frame, png);
    last_base64 = base64(std::string(png.begin(), png.end()));
    last_frame = *frame;
    last_envelope.clear();
  }
  return {200, last_base64, ""};
}

bool WdaServer::Impl::gesture(const WdaGesture& g) {
  auto px = [this](double v) { return static_cast<int>(std::lround(v * scale)); };
  if (g.moves()) return sim->swipe(px(g.x), px(g.y), px(g.x2), px(g.y2), g.seconds);
  return sim->tap(px(g.x), px(g.y), g.seconds);
}

Answer WdaServer::Impl::tap_at(const json& body) {
  double x = 0, y = 0;
  const bool has_x = body.contains("x"), has_y = body.contains("y");
  if (has_x != has_y) return invalid_argument("Both x and y coordinates must be provided");
  if (!has_x) {
    // Neither: the app's hit point, the middle of its window.
    const json size = window_size();
    x = size["width"].get<double>() / 2;
    y = size["height"].get<double>() / 2;
  } else if (!number(body, "x", &x) || !number(body, "y", &y)) {
    return invalid_argument("x and y should be numbers");
  }
  gesture({x, y, x, y, 0});
  return {200, nullptr, ""};
}

Answer WdaServer::Impl::app_command(const std::string& rest, const json& body) {
  const std::string bundle = text(body, "bundleId");
  if (bundle.empty()) return invalid_argument("'bundleId' is required");
  const bool known = bundle == kSpringboard || sim->app_installed(bundle);
  if (rest == "/wda/apps/state") {
    if (bundle == kSpringboard) return {200, front_bundle() == kSpringboard ? 4 : 3, ""};
    if (!known) return {200, 0, ""};
    if (!sim->app_running(bundle)) return {200, 1, ""};
    return {200, front_bundle() == bundle ? 4 : 3, ""};
  }
  if (rest == "/wda/apps/terminate") {
    const bool was = known && bundle != kSpringboard && sim->app_running(bundle);
    if (was) sim->stop_app(bundle);
    return {200, was, ""};
  }
  // launch, activate, launchUnattached: a running app comes to the front as
  // it is, a stopped one starts.
  if (!known) return error(500, "unknown error", "The application '" + bundle + "' is not installed on the device");
  if (bundle == kSpringboard) sim->go_home();
  else sim->start_app(bundle);
  return {200, nullptr, ""};
}

Answer WdaServer::Impl::dispatch(const std::string& method, const Route& route, const json& body,
                                 const Simulator::WdaSwitches& sw) {
  const std::string path = route.path;
  if (path == "/status") {
    const bool old = sw.on.count("old_server") > 0;
    return {200,
            json{{"ready", true},
                 {"message", "WebDriverAgent is ready to accept commands"},
                 {"state", "success"},
                 {"os", {{"name", "iOS"}, {"version", kSdk}, {"sdkVersion", kSdk}, {"testmanagerdVersion", 28}}},
                 {"ios", {{"ip", "127.0.0.1"}}},
                 {"build",
                  {{"time", "Mar 18 2024 10:00:00"},
                   {"productBundleIdentifier", "com.facebook.WebDriverAgentRunner"},
                   {"version", old ? "5.15.0" : "16.7.0"}}},
                 {"device", "iphone"}},
            ""};
  }
  if (path == "/health") return {200, nullptr, "<!DOCTYPE html><html><title>Health Check</title><body><p>I-AM-ALIVE</p></body></html>"};
  if (path == "/session") return create_session(body);
  if (path.empty() && method == "GET")
    return {200, json{{"sessionId", session->id}, {"capabilities", {{"device", "iphone"}, {"sdkVersion", kSdk}}}}, ""};
  if (path.empty() && method == "DELETE") {
    end_session();
    return {200, nullptr, ""};
  }
  if (path == "/screenshot") return screenshot(sw);
  if (path == "/window/size") return {200, window_size(), ""};
  if (path == "/wda/screen") {
    json size = window_size();
    json v = {{"statusBarSize", {{"width", size["width"]}, {"height", 0}}}, {"scale", scale}};
    if (!sw.on.count("old_server")) v["screenSize"] = size;
    return {200, v, ""};
  }
  if (path == "/wda/activeAppInfo") {
    const std::string bundle = front_bundle();
    return {200,
            json{{"pid", pid_of(bundle)},
                 {"bundleId", bundle},
                 {"name", ""},
                 {"processArguments", {{"args", json::array()}, {"env", json::object()}}}},
            ""};
  }
  if (path == "/wda/homescreen") {
    sim->go_home();
    return {200, nullptr, ""};
  }
  if (path == "/wda/pressButton") {
    std::string name = text(body, "name");
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "home" && name != "volumeup" && name != "volumedown")
      return invalid_argument("The button '" + text(body, "name") + "' is unknown. Only home, volumeUp and volumeDown are supported");
    if (name == "home") sim->go_home();
    return {200, nullptr, ""};
  }
  if (path.rfind("/wda/apps/", 0) == 0) return app_command(path, body);
  if (path == "/wda/tap" || path == "/wda/tap/:uuid") return tap_at(body);
  if (path == "/wda/touchAndHold") {
    double x = 0, y = 0, seconds = 0;
    if (!number(body, "x", &x) || !number(body, "y", &y)) return invalid_argument("x and y should be numbers");
    if (body.contains("duration") && (!number(body, "duration", &seconds) || seconds < 0))
      return invalid_argument("duration should be 0 or more seconds");
    gesture({x, y, x, y, seconds});
    return {200, nullptr, ""};
  }
  if (path == "/wda/dragfromtoforduration") {
    WdaGesture g;
    if (!number(body, "fromX", &g.x) || !number(body, "fromY", &g.y) || !number(body, "toX", &g.x2) ||
        !number(body, "toY", &g.y2))
      return invalid_argument("fromX, fromY, toX and toY should be numbers");
    if (body.contains("duration") && (!number(body, "duration", &g.seconds) || g.seconds < 0))
      return invalid_argument("duration should be 0 or more seconds");
    // The duration is the press before the drag, traced as the swipe's; a
    // drag that does not move is a held touch.
    gesture(g);
    return {200, nullptr, ""};
  }
  if (path == "/actions") {
    std::string why;
    auto gestures = parse_wda_actions(body, &why);
    if (!gestures) return error(500, "unknown error", why);
    for (const WdaGesture& g : *gestures) gesture(g);
    return {200, nullptr, ""};
  }
  if (path == "/appium/settings") {
    if (method == "POST") {
      auto it = body.find("settings");
      if (it == body.end() || !it->is_object()) return invalid_argument("'settings' should be an object");
      for (const char* key : {"mjpegServerFramerate", "mjpegServerScreenshotQuality", "mjpegScalingFactor"}) {
        if (!it->contains(key)) continue;
        const json& v = (*it)[key];
        const int most = std::string(key) == "mjpegServerFramerate" ? 60 : 100;
        if (!v.is_number_integer() || v.get<int>() < 1 || v.get<int>() > most)
          return invalid_argument(std::string(key) + " should be a whole number from 1 to " + std::to_string(most));
      }
      std::lock_guard<std::mutex> lock(settings_mu);
      for (const auto& [k, v] : it->items()) settings[k] = v;
    }
    std::lock_guard<std::mutex> lock(settings_mu);
    return {200, settings, ""};
  }
  return error(404, "unknown command", "Unhandled endpoint: " + path);
}

void WdaServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(mu);
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) body = json::object();
  WdaRequest record_of{req.method, req.path, body, 0};

  const Simulator::WdaSwitches sw = sim->wda_switches();
  if (sw.restarts != restarts_seen) {
    // The server came back without the session it had.
    restarts_seen = sw.restarts;
    session.reset();
  }
  // Down (restarting, or the device unreachable): the connection ends unanswered.
  if (sw.on.count("restart") || !sim->reachable()) {
    WdaHttp::cut();
    record(std::move(record_of));
    return;
  }
  if (sw.on.count("empty_body") || sw.on.count("not_json")) {
    record_of.status = 200;
    if (sw.on.count("empty_body")) res.set_content("", kJsonType);
    else res.set_content("<html><body>Internal Server Error</body></html>", kJsonType);
    record(std::move(record_of));
    return;
  }

  // The route, after any /session/{id} prefix.
  std::string rest = req.path, id;
  bool prefixed = false;
  if (rest.rfind("/session/", 0) == 0) {
    const size_t end = rest.find('/', 9);
    id = rest.substr(9, end == std::string::npos ? std::string::npos : end - 9);
    rest = end == std::string::npos ? "" : rest.substr(end);
    prefixed = !id.empty();
    if (!prefixed) rest = req.path;
  }
  const bool old = sw.on.count("old_server") > 0;
  const Route* route = nullptr;
  for (const Route& r : kRoutes) {
    if (req.method != r.method || !path_matches(r.path, rest)) continue;
    if ((r.era == Era::Old && !old) || (r.era == Era::New && old)) continue;
    Mode mode = r.mode;
    // Older servers answer the screen's description only within a session.
    if (old && std::string(r.path) == "/wda/screen") mode = Mode::Session;
    if ((mode == Mode::Session && !prefixed) || (mode == Mode::Sessionless && prefixed)) continue;
    route = &r;
    break;
  }
  Answer a;
  if (!route) {
    a = error(404, "unknown command", "Unhandled endpoint: " + req.path + " with parameters " + body.dump());
  } else if (prefixed && (!session || session->id != id)) {
    a = error(404, "invalid session id", "Session does not exist");
  } else {
    const bool command = prefixed && *route->path != '\0';
    const bool app_gone = session && !session->bundle.empty() && !sim->app_running(session->bundle);
    if (command && (app_gone || sw.on.count("app_gone"))) {
      const std::string bundle = session->bundle.empty() ? front_bundle() : session->bundle;
      a = error(400, "invalid element state",
                "The application under test with bundle id '" + bundle + "' is not running, possibly crashed");
    } else {
      a = dispatch(req.method, *route, body, sw);
    }
  }

  res.status = a.status;
  record_of.status = a.status;
  std::string text;
  const char* type = kJsonType;
  if (!a.html.empty()) {
    text = a.html;
    type = "text/html";
  } else {
    const std::string sid = session ? session->id : "";
    // An unchanged screen is sent as the same text, not written out again.
    const bool image = a.value.is_string() && !last_base64.empty() &&
                       a.value.get_ref<const std::string&>() == last_base64;
    if (image && !last_envelope.empty() && last_envelope_session == sid) {
      text = last_envelope;
    } else {
      json envelope = {{"value", a.value}, {"sessionId", session ? json(session->id) : json(nullptr)}};
      text = envelope.dump(2);
      if (image) last_envelope = text, last_envelope_session = sid;
    }
  }
  if (sw.on.count("cut_answer")) {
    // The whole length is promised, half of it sent, then the connection closes.
    auto shared = std::make_shared<std::string>(std::move(text));
    res.set_content_provider(shared->size(), type, [shared](size_t, size_t, httplib::DataSink& sink) {
      sink.write(shared->data(), shared->size() / 2);
      return false;
    });
  } else {
    res.set_content(text, type);
  }
  record(std::move(record_of));
}

WdaServer::WdaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WdaServer::~WdaServer() {
  impl_->http.halt();
  impl_->mjpeg.reset();
}

std::unique_ptr<WdaServer> WdaServer::Start(std::shared_ptr<Simulator> sim, WdaServerOptions options,
                                            std::string* error) {
  if (sim->scenario().device.type != "ios") {
    *error = "a WebDriverAgent server serves an iOS device; the scenario's device.type is " +
             sim->scenario().device.type;
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  Impl* p = impl.get();
  p->sim = sim;
  p->scale = sim->scenario().device.scale;
  p->options = options;
  auto handler = [p](const httplib::Request& req, httplib::Response& res) { p->handle(req, res); };
  p->http.Get(".*", handler);
  p->http.Post(".*", handler);
  p->http.Delete(".*", handler);
  p->http.Put(".*", handler);
  p->http.Patch(".*", handler);
  p->port = p->http.start(options.port, error);
  if (p->port < 0) return nullptr;
  if (options.mjpeg_port >= 0) {
    p->mjpeg = WdaMjpeg::Start(sim, options.mjpeg_port, [p] { return p->mjpeg_settings(); }, error);
    if (!p->mjpeg) {
      p->http.halt();
      return nullptr;
    }
  }
  return std::unique_ptr<WdaServer>(new WdaServer(std::move(impl)));
}

int WdaServer::port() const { return impl_->port; }

int WdaServer::mjpeg_port() const { return impl_->mjpeg ? impl_->mjpeg->port() : -1; }

std::vector<WdaRequest> WdaServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

std::string WdaServer::session_id() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->session ? impl_->session->id : "";
}

}  // namespace kelvane::sim
