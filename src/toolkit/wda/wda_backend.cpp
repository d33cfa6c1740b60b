#include "wda_backend.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "clock.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

namespace {

// What a capture and a touch cost on a clock that does not count the
// program's own time, as for the other backends.
constexpr double kCaptureSeconds = 0.1;
constexpr double kTouchSeconds = 0.05;
// Launching an app may take the server a while before it answers.
constexpr double kLaunchSeconds = 20;

// A session id goes into every request's path: nothing but letters, digits and '-'.
bool plain_id(const std::string& id) {
  return !id.empty() && id.size() <= 100 &&
         id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos;
}

bool is_error(const WdaReply& reply, int status, const char* error) {
  return reply.status == status && reply.error == error;
}

// Old servers say "state": "success" and nothing of "ready".
bool ready(const WdaReply& reply) {
  if (!reply.ok() || !reply.value.is_object()) return false;
  auto it = reply.value.find("ready");
  if (it != reply.value.end()) return it->is_boolean() && it->get<bool>();
  auto state = reply.value.find("state");
  return state != reply.value.end() && *state == "success";
}

int millis(double seconds) { return static_cast<int>(std::clamp(std::round(seconds * 1000), 0.0, 600000.0)); }

double hundredths(double v) { return std::round(v * 100) / 100; }

std::string ms(double seconds) { return std::to_string(static_cast<int>(seconds * 1000 + 0.5)) + " ms"; }

}  // namespace

WdaBackend::WdaBackend(WdaLink link, WdaOptions options)
    : link_(std::move(link)), options_(options), client_(link_.host, link_.port) {
  client_.set_timeout(options_.timeout);
}

WdaBackend::~WdaBackend() = default;

std::string WdaBackend::who() const { return "wda " + link_.host + ":" + std::to_string(link_.port) + ": "; }

void WdaBackend::report(const std::string& text) {
  // A device that is gone fails every call: say so once a minute, not each time.
  double t = now();
  if (text == last_report_ && t - last_report_time_ < 60) return;
  last_report_ = text;
  last_report_time_ = t;
  TimeErr(who() + outside_text(text));
}

void WdaBackend::not_on_ios(const std::string& what) {
  if (told_.insert(what).second)
    TimeECHO(who() + what + " does not apply to iOS");
}

bool WdaBackend::connected() {
  WdaError err;
  auto status = client_.get("/status", &err);
  return status && ready(*status);
}

bool WdaBackend::connect() {
  WdaError err;
  auto status = client_.get("/status", &err);
  if (!status) {
    report(err.text);
    return false;
  }
  if (!ready(*status)) {
    report("GET /status: the agent is not ready: " + status->text() + " " + json_text(status->value).substr(0, 200));
    return false;
  }
  // A device that comes back may be another one, or turned: the window and
  // the scale are learned again, the scale from the next frame.
  scale_.reset();
  frame_size_ = {};
  if (!learn_window()) return false;
  if (capture_ == Capture::kUnknown || retime_) choose_capture();
  return true;
}

void WdaBackend::disconnect() {
  stream_.reset();
  retime_ = true;
}

bool WdaBackend::open_session(bool from_status, WdaError* error) {
  session_.clear();
  if (from_status) {
    auto status = client_.get("/status", error);
    if (!status) return false;
    if (status->ok() && plain_id(status->session_id)) {
      session_ = status->session_id;
      return true;
    }
  }
  // No app in the session: an app the session owned would take the session
  // with it when it dies. Old servers read desiredCapabilities.
  const Json caps = {{"capabilities", Json::object()}, {"desiredCapabilities", Json::object()}};
  auto made = client_.post("/session", caps, error);
  if (!made) return false;
  std::string id = made->session_id;
  if (made->value.is_object() && made->value.contains("sessionId") && made->value["sessionId"].is_string())
    id = made->value["sessionId"].get<std::string>();
  if (!made->ok() || !plain_id(id)) {
    *error = {WdaError::kAnswer, "POST /session: no session: " + made->text() + " " + outside_text(id, 100)};
    return false;
  }
  session_ = id;
  TimeECHO(who() + "session " + id);
  return true;
}

std::optional<WdaReply> WdaBackend::session_call(const std::string& method, const std::string& path, const Json& body,
                                                 double extra) {
  bool from_status = true;
  std::optional<WdaReply> reply;
  for (int attempt = 0; attempt < 2; ++attempt) {
    WdaError err;
    if (session_.empty() && !open_session(from_status, &err)) {
      report(err.text);
      return std::nullopt;
    }
    const std::string url = "/session/" + session_ + path;
    reply = method == "GET" ? client_.get(url, &err) : client_.post(url, body, &err, extra);
    if (!reply) {
      report(err.text);
      return std::nullopt;
    }
    // Neither answer ran the command, so it is safe to send again.
    if (is_error(*reply, 404, "invalid session id")) {
      TimeECHO(who() + "session " + session_ + " is gone (the agent restarted?): another one");
      session_.clear();
    } else if (is_error(*reply, 400, "invalid element state")) {
      TimeECHO(who() + "session " + session_ + " held an app that is gone (" + outside_text(reply->message, 200) +
               "): a new session without an app");
      session_.clear();
      from_status = false;  // /status would name the same session
    } else {
      break;
    }
  }
  return reply;
}

bool WdaBackend::succeeded(const std::optional<WdaReply>& reply, const std::string& what) {
  if (!reply) return false;  // logged where it failed
  if (reply->ok()) return true;
  report(what + ": " + reply->text());
  return false;
}

bool WdaBackend::learn_window() {
  auto reply = session_call("GET", "/window/size");
  if (!succeeded(reply, "GET /window/size")) return false;
  std::string why;
  auto points = window_points(reply->value, &why);
  if (!points) {
    report(why);
    return false;
  }
  window_ = points;
  bound_frames();
  return true;
}

void WdaBackend::bound_frames() {
  // Until a frame gives the scale, frames up to 4 pixels a point are taken.
  const double s = scale_.value_or(4);
  frame_limit_ = screen_frame_limit(static_cast<int>(std::lround(window_->first * s)),
                                    static_cast<int>(std::lround(window_->second * s)));
}

void WdaBackend::learn_scale(const cv::Mat& frame) {
  frame_size_ = frame.size();
  if (!learn_window()) return;
  std::string why;
  auto scale = frame_scale(frame_size_, *window_, &why);
  if (!scale) {
    report(why);
    return;
  }
  if (!scale_ || std::abs(*scale_ - *scale) > 1e-6)
    TimeECHO(who() + fmt::format("scale {:g} ({}x{} pixels over {:g}x{:g} points)", *scale, frame.cols, frame.rows,
                                  window_->first, window_->second));
  scale_ = scale;
  bound_frames();
}

std::optional<cv::Mat> WdaBackend::capture_frame(Capture how, WdaError* error) {
  std::optional<cv::Mat> frame;
  std::string why;
  if (how == Capture::kMjpeg) {
    if (!stream_) {
      *error = {WdaError::kClosed, "no MJPEG stream"};
      return std::nullopt;
    }
    auto jpeg = stream_->fresh_frame(&why);
    if (!jpeg) {
      *error = {WdaError::kClosed, why};
      return std::nullopt;
    }
    frame = decode_jpeg(*jpeg, frame_limit_, &why);
  } else {
    auto reply = client_.get("/screenshot", error, kWdaScreenshotBytes);
    if (!reply) return std::nullopt;
    if (!reply->ok()) {
      *error = {WdaError::kAnswer, "GET /screenshot: " + reply->text()};
      return std::nullopt;
    }
    const bool same = reply->value.is_string() && !last_png_frame_.empty() &&
                      reply->value.get_ref<const std::string&>() == last_png_text_;
    if (same) {
      frame = last_png_frame_.clone();
    } else {
      frame = decode_screenshot(reply->value, frame_limit_, &why);
      if (frame) {
        last_png_text_ = std::move(reply->value.get_ref<std::string&>());
        last_png_frame_ = frame->clone();
      }
    }
  }
  if (!frame) {
    *error = {WdaError::kAnswer, (how == Capture::kMjpeg ? "MJPEG frame: " : "GET /screenshot: ") + why};
    return std::nullopt;
  }
  spend(kCaptureSeconds);
  if (frame->size() != frame_size_) learn_scale(*frame);
  return frame;
}

cv::Mat WdaBackend::landscape(cv::Mat frame) {
  // The game plays in landscape; a portrait frame (the home screen) is
  // turned as a phone held with its top to the left shows it.
  rotated_ = frame.rows > frame.cols;
  if (!rotated_) return frame;
  cv::Mat turned;
  cv::rotate(frame, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  return turned;
}

void WdaBackend::choose_capture() {
  capture_ = Capture::kUnknown;
  retime_ = false;
  stream_.reset();
  WdaError png_err;
  // On a step clock a server beside the run answers in the run's time: its
  // times there, so that a run replays; the real ones elsewhere.
  auto stamp = [] { return time_steps() ? now() : real_now(); };
  double t0 = stamp();
  auto png = capture_frame(Capture::kPng, &png_err);
  double png_time = stamp() - t0;
  std::string png_text = png ? ms(png_time) : "failed (" + png_err.text + ")";
  std::string mjpeg_text = "off";
  double mjpeg_time = 0;
  std::optional<cv::Mat> mjpeg;
  if (options_.mjpeg_port > 0) {
    // A stream that does not start within a few seconds is not there.
    stream_ = std::make_unique<MjpegStream>(link_.host, options_.mjpeg_port, std::min(options_.timeout, 5.0));
    std::string why;
    WdaError err;
    if (stream_->open(&why)) {
      double t1 = stamp();
      mjpeg = capture_frame(Capture::kMjpeg, &err);
      mjpeg_time = stamp() - t1;
      why = err.text;
    }
    if (!mjpeg) mjpeg_text = "failed (" + why + ")";
    else if (png && mjpeg->size() != png->size()) {
      mjpeg_text = fmt::format("frames of {}x{}, not the screenshots' {}x{}", mjpeg->cols, mjpeg->rows, png->cols,
                               png->rows);
      mjpeg.reset();
    } else mjpeg_text = ms(mjpeg_time);
  }
  if (mjpeg && (!png || mjpeg_time < png_time)) capture_ = Capture::kMjpeg;
  else if (png) capture_ = Capture::kPng;
  if (capture_ != Capture::kMjpeg) stream_.reset();
  if (capture_ == Capture::kUnknown) {
    report("no screenshot method works: PNG " + png_text + ", MJPEG " + mjpeg_text);
    return;
  }
  TimeECHO(who() + "screenshot PNG " + outside_text(png_text) + ", MJPEG " + outside_text(mjpeg_text) + "; using " +
           (capture_ == Capture::kMjpeg ? "MJPEG" : "PNG"));
}

std::optional<cv::Mat> WdaBackend::capture(Capture how) {
  if (how == Capture::kMjpeg && (!stream_ || stream_->ended())) {
    stream_ = std::make_unique<MjpegStream>(link_.host, options_.mjpeg_port, std::min(options_.timeout, 5.0));
    std::string why;
    if (!stream_->open(&why)) {
      report(why);
      return std::nullopt;
    }
  }
  WdaError err;
  auto frame = capture_frame(how, &err);
  if (!frame) {
    report(err.text);
    return std::nullopt;
  }
  return landscape(std::move(*frame));
}

std::optional<cv::Mat> WdaBackend::screenshot() {
  if (capture_ == Capture::kUnknown) choose_capture();
  if (capture_ == Capture::kUnknown) return std::nullopt;
  WdaError err;
  auto frame = capture_frame(capture_, &err);
  if (!frame && capture_ == Capture::kMjpeg) {
    report("the MJPEG stream failed (" + err.text + "): screenshots by PNG until the next connect");
    capture_ = Capture::kPng;
    stream_.reset();
    retime_ = true;
    frame = capture_frame(Capture::kPng, &err);
  }
  // A server that answered without a frame (an empty answer, "unable to
  // capture screen") often has one the second time; a silent one is not
  // waited for twice.
  if (!frame && err.kind == WdaError::kAnswer) frame = capture_frame(Capture::kPng, &err);
  if (!frame) {
    report(err.text);
    return std::nullopt;
  }
  return landscape(std::move(*frame));
}

bool WdaBackend::to_points(int x, int y, double* px, double* py) {
  if (!scale_) screenshot();
  if (!scale_) {
    report("no scale from pixels to points yet: the touch is not sent");
    return false;
  }
  double u = x, v = y;
  // Back from the landscape frame to the screen as the server shows it.
  if (rotated_) u = frame_size_.width - 1 - y, v = x;
  *px = hundredths(u / *scale_);
  *py = hundredths(v / *scale_);
  return true;
}

bool WdaBackend::gesture(const Json& actions, const std::function<bool()>& legacy, double seconds) {
  spend(kTouchSeconds);
  if (gestures_ != Gestures::kLegacy) {
    auto reply = session_call("POST", "/actions", actions, seconds);
    if (!reply) return false;
    if (reply->ok()) {
      gestures_ = Gestures::kW3c;
      return true;
    }
    if (!is_error(*reply, 404, "unknown command")) {
      report("POST /actions: " + reply->text());
      return false;
    }
    gestures_ = Gestures::kLegacy;
    TimeECHO(who() + "this agent has no W3C actions; touches go by its /wda/ routes");
  }
  return legacy();
}

bool WdaBackend::legacy_tap(double x, double y) {
  const Json body = {{"x", x}, {"y", y}};
  auto reply = session_call("POST", legacy_tap_path_, body);
  // Agents before 6.0 know the tap only as /wda/tap/{element}, 0 for none.
  if (reply && legacy_tap_path_ == "/wda/tap" && is_error(*reply, 404, "unknown command")) {
    legacy_tap_path_ = "/wda/tap/0";
    reply = session_call("POST", legacy_tap_path_, body);
  }
  return succeeded(reply, "POST " + legacy_tap_path_);
}

bool WdaBackend::tap(int x, int y, double duration) {
  double px, py;
  if (!to_points(x, y, &px, &py)) return false;
  const double hold = std::max(0.0, duration);
  return gesture(
      tap_actions(px, py, millis(hold)),
      [&] {
        if (hold <= 0) return legacy_tap(px, py);
        return succeeded(session_call("POST", "/wda/touchAndHold", {{"x", px}, {"y", py}, {"duration", hold}}, hold),
                         "POST /wda/touchAndHold");
      },
      hold);
}

bool WdaBackend::swipe(int x1, int y1, int x2, int y2, double duration) {
  double ax, ay, bx, by;
  if (!to_points(x1, y1, &ax, &ay) || !to_points(x2, y2, &bx, &by)) return false;
  const double seconds = std::max(0.0, duration);
  return gesture(
      swipe_actions(ax, ay, bx, by, millis(seconds)),
      [&] {
        // The old route holds before it drags, at a speed of its own: the
        // duration goes to the hold, so the gesture takes as long as asked.
        const Json body = {{"fromX", ax}, {"fromY", ay}, {"toX", bx}, {"toY", by}, {"duration", seconds}};
        return succeeded(session_call("POST", "/wda/dragfromtoforduration", body, seconds),
                         "POST /wda/dragfromtoforduration");
      },
      seconds);
}

std::optional<int> WdaBackend::app_state(const std::string& package) {
  auto reply = session_call("POST", "/wda/apps/state", {{"bundleId", package}});
  if (!succeeded(reply, "app state of " + package)) return std::nullopt;
  if (!reply->value.is_number_integer() || reply->value.get<int64_t>() < 0 || reply->value.get<int64_t>() > 4) {
    report("app state of " + package + ": not a state: " + json_text(reply->value).substr(0, 100));
    return std::nullopt;
  }
  return static_cast<int>(reply->value.get<int64_t>());
}

bool WdaBackend::app_installed(const std::string& package) {
  auto state = app_state(package);
  return state && *state >= 1;
}

bool WdaBackend::start_app(const std::string& package) {
  // An animated game never goes idle: waiting for it would cost the whole limit.
  const Json body = {{"bundleId", package}, {"shouldWaitForQuiescence", false}};
  return succeeded(session_call("POST", "/wda/apps/launch", body, kLaunchSeconds), "launch " + package);
}

bool WdaBackend::stop_app(const std::string& package) {
  // The answer says whether it was running; stopped it is either way.
  return succeeded(session_call("POST", "/wda/apps/terminate", {{"bundleId", package}}), "terminate " + package);
}

std::string WdaBackend::front_app() {
  WdaError err;
  auto reply = client_.get("/wda/activeAppInfo", &err);
  if (!reply) {
    report(err.text);
    return "";
  }
  if (!succeeded(reply, "GET /wda/activeAppInfo")) return "";
  if (!reply->value.is_object() || !reply->value.contains("bundleId") || !reply->value["bundleId"].is_string()) {
    report("GET /wda/activeAppInfo: no bundleId");
    return "";
  }
  return reply->value["bundleId"].get<std::string>();
}

bool WdaBackend::home_screen() {
  WdaError err;
  auto reply = client_.post("/wda/homescreen", Json::object(), &err);
  if (!reply) {
    report(err.text);
    return false;
  }
  return succeeded(reply, "POST /wda/homescreen");
}

bool WdaBackend::reboot() {
  not_on_ios("rebooting (WebDriverAgent cannot restart a phone; it is connected again instead)");
  return false;
}

std::optional<std::string> WdaBackend::ui_hierarchy() {
  not_on_ios("the UI hierarchy dump");
  return std::nullopt;
}

void register_wda_backend() {
  register_backend("iOS", [](const std::string& link, std::string* error) -> std::unique_ptr<Backend> {
    auto parsed = parse_wda_link(link, error);
    if (!parsed) return nullptr;
    WdaOptions options;
    options.timeout = Settings::wda_timeout;
    options.mjpeg_port = Settings::wda_mjpeg_port;
    return std::make_unique<WdaBackend>(*parsed, options);
  });
}

}  // namespace tapforge
