// AdbBackend: an Android device (phone or emulator) through the adb server.
//
// Screenshots are raw `screencap` frames over exec: (PNG as a fallback; on
// the first connection both are timed once and the faster kept). A frame
// larger than the screen's `wm size` (with a margin), or past 8192 a side, is
// refused as a failed capture, a PNG before it is decoded. Touches use
// `input`, apps `pm path`, `monkey`, `am force-stop` and `dumpsys window`.
// A TCP device that went offline is disconnected and connected again. Every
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

namespace tapforge {

struct AdbOptions {
  // A phone or an emulator; by default a phone unless the serial is a local
  // emulator (loopback TCP or emulator-N).
  std::optional<bool> physical;
  std::string adb_program = "adb";  // used only to start a missing server
  double read_timeout = 10;         // seconds per read of an answer
};

class AdbBackend : public Backend {
 public:
  enum class Capture { kUnknown, kRaw, kPng };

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

 private:
  std::optional<std::string> run(const std::string& command, double extra_timeout, AdbError* error,
                                 size_t expected_bytes = 0);
  std::optional<std::string> run_logged(const std::string& command, double extra_timeout = 0);
  std::optional<cv::Mat> capture_frame(Capture how, AdbError* error);
  bool recover();
  void choose_capture();
  // The size `wm size` gives, which also bounds the frames taken from now on;
  // nothing (logged) when it does not answer one.
  std::optional<std::pair<int, int>> learn_screen_size();
  void check_frame_size(const cv::Mat& frame, std::pair<int, int> size);
  bool touch_command(const std::string& command, double extra_timeout);
  bool package_ok(const std::string& package);
  void report(const std::string& text);

  AdbLink link_;
  AdbOptions options_;
  AdbClient client_;
  bool physical_;
  Capture capture_ = Capture::kUnknown;
  size_t last_raw_bytes_ = 0;  // the size of the last raw frame, to size the next buffer
  SizeLimit frame_limit_;      // frames larger than the screen are refused undecoded
  std::string last_report_;
  double last_report_time_ = -1e18;
};

// Registers the "Android" link scheme with the backend registry.
void register_adb_backend();

// The device of the link answers over ADB (a TCP device is connected first).
// Logs why not.
bool check_requirements(const std::string& LINK);

}  // namespace tapforge
