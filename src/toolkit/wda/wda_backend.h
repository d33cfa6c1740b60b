// WdaBackend: an iPhone through WebDriverAgent's HTTP API.
//
// One session without an app, taken from /status or made, and made again
// when the server says it is gone; apps are started by bundle id, never by
// the session, so an app that dies takes no session with it. Screenshots are
// PNG (base64) polled from /screenshot, or frames of the MJPEG stream when
// that answered faster at connect; frames come out in landscape order.
// Callers give pixels of the frame; gestures go out in points, through the
// scale learned from a frame against /window/size. Taps and swipes are W3C
// actions, or the old /wda/ routes on a server without them (chosen once).
// Every request has a time limit and a size cap; a failure returns false or
// nothing and logs one line (repeats held back for a minute). Rebooting and
// UI dumps do not apply to iOS: they say so once and answer false.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "backend.h"
#include "image_decode.h"
#include "mjpeg_stream.h"
#include "wda_client.h"
#include "wda_link.h"

namespace tapforge {

struct WdaOptions {
  double timeout = kDefaultWdaTimeout;    // seconds per request
  int mjpeg_port = kWdaDefaultMjpegPort;  // 0: screenshots by PNG only
};

class WdaBackend : public Backend {
 public:
  enum class Capture { kUnknown, kPng, kMjpeg };
  enum class Gestures { kUnknown, kW3c, kLegacy };

  explicit WdaBackend(WdaLink link, WdaOptions options = {});
  ~WdaBackend() override;

  bool connect() override;
  bool connected() override;
  void disconnect() override;
  std::optional<cv::Mat> screenshot() override;
  bool tap(int x, int y, double duration) override;
  bool swipe(int x1, int y1, int x2, int y2, double duration) override;

  bool app_installed(const std::string& package) override;
  bool start_app(const std::string& package) override;
  bool stop_app(const std::string& package) override;
  std::string front_app() override;

  bool reboot() override;
  std::optional<std::string> ui_hierarchy() override;

  std::string device_type() const override { return "ios"; }
  bool physical() const override { return true; }

  // The app's state as the server numbers it (0 not installed, 1 not
  // running, 2 and 3 in the background, 4 in front); nothing when unknown.
  std::optional<int> app_state(const std::string& package);
  // Shows the home screen.
  bool home_screen();

  Capture capture_method() const { return capture_; }
  Gestures gestures() const { return gestures_; }
  std::optional<double> scale() const { return scale_; }
  const std::string& session() const { return session_; }
  // Takes a frame one way, without fallback (benchmarks, tests).
  std::optional<cv::Mat> capture(Capture how);
  const WdaLink& link() const { return link_; }

 private:
  std::optional<cv::Mat> capture_frame(Capture how, WdaError* error);
  void choose_capture();
  bool learn_window();
  void bound_frames();  // frames larger than the window at the scale are refused
  void learn_scale(const cv::Mat& frame);
  cv::Mat landscape(cv::Mat frame);
  bool to_points(int x, int y, double* px, double* py);

  bool open_session(bool from_status, WdaError* error);
  // METHOD /session/{id}PATH, once more with a new session when the server
  // dropped ours or its app died; nothing (logged) without an answer.
  std::optional<WdaReply> session_call(const std::string& method, const std::string& path, const Json& body = {},
                                       double extra = 0);
  // The answer was 200; logs it as `what` failed otherwise.
  bool succeeded(const std::optional<WdaReply>& reply, const std::string& what);
  bool gesture(const Json& actions, const std::function<bool()>& legacy, double seconds);
  bool legacy_tap(double x, double y);
  void not_on_ios(const std::string& what);
  void report(const std::string& text);
  std::string who() const;  // "wda HOST:PORT: ", the start of its log lines

  WdaLink link_;
  WdaOptions options_;
  WdaClient client_;
  std::string session_;
  Capture capture_ = Capture::kUnknown;
  Gestures gestures_ = Gestures::kUnknown;
  std::string legacy_tap_path_ = "/wda/tap";
  std::unique_ptr<MjpegStream> stream_;
  std::optional<std::pair<double, double>> window_;  // points, as /window/size gives them
  std::optional<double> scale_;                      // frame pixels per point
  cv::Size frame_size_;                              // the last frame as the server sent it
  bool rotated_ = false;                             // ... and it was turned to landscape
  bool retime_ = false;                              // the stream dropped: time both again at connect
  SizeLimit frame_limit_;
  // The last PNG answer and its image: a screen that did not change comes
  // back as the same text, which need not be decoded again.
  std::string last_png_text_;
  cv::Mat last_png_frame_;
  std::set<std::string> told_;
  std::string last_report_;
  double last_report_time_ = -1e18;
};

// Registers the "iOS" link scheme with the backend registry, with the time
// limit and MJPEG port of the settings.
void register_wda_backend();

}  // namespace tapforge
