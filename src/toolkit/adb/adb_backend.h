// AdbBackend: an Android device (phone or emulator) through the adb server.
//
// Screenshots are raw `screencap` frames over exec: (PNG as a fallback; on
// the first connection both are timed once and the faster kept). A frame
// larger than the screen's `wm size` (with a margin), or past 8192 a side, is
// refused as a failed capture, a PNG before it is decoded. Touches go, by
// the method chosen at connect and logged in one line ("touch method ..."),
// as events into the touchscreen over one stream kept open (`tee
// /dev/input/eventN`, whose echo says they landed), else as one line of `sendevent` commands per touch,
// else through `input` (adb_touch.cpp). Apps use `pm path`, `monkey`,
// `am force-stop` and `dumpsys window`.
// A TCP device that went offline is disconnected and connected again (by a
// command at most once every kReconnectPause while it stays away). Every
// value put into a device command is a number or a validated package name.
// Failures return false or nothing and log one line (repeats are held back
// for a minute).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "adb_client.h"
#include "adb_link.h"
#include "backend.h"
#include "image_decode.h"
#include "touch_panel.h"
#include "touch_stream.h"

namespace tapforge {

// How touches reach the device: auto picks the first that works of the
// stream, sendevent and input; the others force one (and nothing else).
enum class TouchMethod { kAuto, kStream, kSendevent, kInput };
std::optional<TouchMethod> parse_touch_method(const std::string& text);
const char* touch_method_name(TouchMethod method);

struct AdbOptions {
  // A phone or an emulator; by default a phone unless the serial is a local
  // emulator (loopback TCP or emulator-N).
  std::optional<bool> physical;
  std::string adb_program = "adb";  // used only to start a missing server
  double read_timeout = 10;         // seconds per read of an answer
  TouchMethod touch_method = TouchMethod::kAuto;
};

class AdbBackend : public Backend {
 public:
  enum class Capture { kUnknown, kRaw, kPng };
  // What a device takes to capture and send a frame (or a UI dump) and to
  // take a touch. A clock that stands still while the program waits for the
  // device (the step clock) is charged these (tapforge::spend), so that a loop
  // of looks and touches moves time as on a device; real and scaled clocks
  // count the real time instead.
  static constexpr double kFrameSeconds = 0.1;
  static constexpr double kTouchSeconds = 0.05;
  // After a reconnection that failed, commands that find the device gone
  // fail at once for this long instead of reconnecting again: over a link
  // that went silent each attempt waits out the adb server's handshake, and
  // a node's every command would. connect() always tries.
  static constexpr double kReconnectPause = 10;

  explicit AdbBackend(AdbLink link, AdbOptions options = {});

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
  bool dumps_ui() const override { return true; }

  std::string device_type() const override { return "android"; }
  bool physical() const override { return physical_; }

  // The device is online, connecting a TCP device when needed; no probing.
  bool reach();
  Capture capture_method() const { return capture_; }
  // Takes a frame one way, without fallback (benchmarks, tests).
  std::optional<cv::Mat> capture(Capture how);
  const AdbLink& link() const { return link_; }
  AdbClient& client() { return client_; }
  // The method touches go by now (kAuto before the first connect).
  TouchMethod touch_method() const { return touch_; }
  // The touch stream is open and nothing ended it yet (tests).
  bool touch_stream_open() const;

 private:
  std::optional<std::string> run(const std::string& command, double extra_timeout, AdbError* error,
                                 size_t expected_bytes = 0);
  std::optional<std::string> run_logged(const std::string& command, double extra_timeout = 0);
  std::optional<cv::Mat> capture_frame(Capture how, AdbError* error);
  bool recover();
  // recover(), unless a reconnection failed less than kReconnectPause ago.
  bool recover_for_command();
  void choose_capture();
  // The size `wm size` gives, which also bounds the frames taken from now on;
  // nothing (logged) when it does not answer one.
  std::optional<std::pair<int, int>> learn_screen_size();
  void check_frame_size(const cv::Mat& frame, std::pair<int, int> size);
  bool touch_command(const std::string& command, double extra_timeout);
  bool package_ok(const std::string& package);
  void report(const std::string& text);

  // Touches (adb_touch.cpp).
  void choose_touch();
  std::optional<int> learn_rotation();
  // The rotation a UI dump names, for touches made from its bounds with no
  // screenshot between.
  void follow_dump_rotation(const std::string& xml);
  void follow_rotation(const cv::Mat& frame);
  bool open_touch_stream(std::string* why);
  bool touch(int x1, int y1, int x2, int y2, double duration);
  bool stream_touch(const std::vector<TouchFrame>& frames, size_t* done);
  bool sendevent_touch(const std::vector<TouchFrame>& frames, size_t from);
  bool input_touch(int x1, int y1, int x2, int y2, double duration);
  TouchFrame on_panel(TouchFrame frame) const;
  TouchMethod after(TouchMethod failed) const;

  AdbLink link_;
  AdbOptions options_;
  AdbClient client_;
  bool physical_;
  Capture capture_ = Capture::kUnknown;
  size_t last_raw_bytes_ = 0;  // the size of the last raw frame, to size the next buffer
  SizeLimit frame_limit_;      // frames larger than the screen are refused undecoded
  std::string last_report_;
  double last_report_time_ = -1e18;
  std::optional<std::pair<int, int>> screen_size_;  // as wm size gives it
  double reconnect_failed_at_ = -1e18;              // when a reconnection last failed (toolkit clock)

  TouchMethod touch_ = TouchMethod::kAuto;  // kAuto: not chosen yet
  std::optional<TouchPanel> panel_;
  DisplayGeometry display_;
  int event_size_ = 0;                      // 0: unknown, no stream
  bool sendevent_works_ = false;
  TouchStream stream_;
  int tracking_id_ = -1;
};

// Registers the "Android" link scheme with the backend registry.
void register_adb_backend();

// The device of the link answers over ADB (a TCP device is connected first).
// Logs why not.
bool check_requirements(const std::string& LINK);

}  // namespace tapforge
