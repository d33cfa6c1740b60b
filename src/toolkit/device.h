// deviceOB: the node's device as the game logic sees it.
//
// It owns the backend chosen by the link's scheme and knows the device type
// (a fixed token from the scheme, "android" or "ios", never text reported by
// the device, since it goes into file names), the screen resolution and
// whether it is a phone. Operations answer false and log one line when the
// device does not answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "backend.h"
#include "matcher.h"

namespace tapforge {

// Starts, stops and restarts an emulator instance (see emulator.h); absent
// for phones and for emulators the program cannot control.
class EmulatorControl {
 public:
  virtual ~EmulatorControl() = default;
  virtual bool launch() = 0;
  virtual bool shutdown() = 0;
  virtual bool restart() = 0;
};

class deviceOB {
 public:
  deviceOB(int mynode, int totalnode, std::string LINK);
  // For tests and tools: a device over a given backend.
  deviceOB(int mynode, int totalnode, std::string LINK, std::unique_ptr<Backend> backend);

  int mynode;
  int totalnode;
  std::string LINK;
  std::string 设备类型;                 // "android" or "ios"
  // The screen size in landscape order (the game plays in landscape), set at
  // every connect; reported_resolution is the pair as the device gave it.
  std::pair<int, int> resolution{960, 540};
  std::pair<int, int> reported_resolution{960, 540};
  bool 实体终端 = false;               // a phone rather than an emulator
  double last_screenshot = 0;          // when the last frame was captured (toolkit clock), 0: none yet

  // Tries to reach the device up to timesMax times (times counts attempts
  // already made); true when it answers.
  bool 连接设备(int times = 1, int timesMax = 2);
  // Restarts the device, waits about t seconds and reconnects.
  bool 重启重连设备(double t = 10);
  bool 重启设备();
  bool 关闭设备();
  // The device answers, tried up to `times` times.
  bool connect_status(int times = 1);

  // The frame a look sees: the kept one while it holds, else a fresh
  // screenshot. nullptr when the device does not answer.
  std::shared_ptr<Screen> frame();
  // A fresh screenshot, kept for the looks after it; nullptr when it failed.
  std::shared_ptr<Screen> snapshot();
  // The last good frame, whether looks may still use it or not, captured at
  // last_screenshot; nullptr before the first.
  const std::shared_ptr<Screen>& last_frame() const { return last_frame_; }
  // Looks take a fresh screenshot next: the screen may have changed.
  void drop_frame() { frame_kept_ = false; }

  bool tap(double x, double y, double duration = 0);
  bool swipe(double x1, double y1, double x2, double y2, double duration);

  // Apps, through the backend; starting or stopping one, or finding another
  // in front than last time, drops the kept frame.
  bool app_installed(const std::string& package);
  bool start_app(const std::string& package);
  bool stop_app(const std::string& package);
  std::string front_app();  // empty when unknown or unreachable

  Backend* backend() { return backend_.get(); }
  void set_emulator(std::unique_ptr<EmulatorControl> control) { emulator_ = std::move(control); }
  bool usable() const { return backend_ != nullptr; }

 private:
  void learn_resolution();
  std::shared_ptr<Screen> capture();  // snapshot() without the log line
  void log_unreachable(const std::string& what);

  std::unique_ptr<Backend> backend_;
  std::unique_ptr<EmulatorControl> emulator_;
  double last_unreachable_log_ = -1e18;
  std::shared_ptr<Screen> last_frame_;
  bool frame_kept_ = false;  // looks may use last_frame_
  std::string last_front_;
};

}  // namespace tapforge
