// Emulator control: a MuMu 12 instance started, shut down and restarted
// through its manager program, `MuMuManager.exe control -v N
// launch|shutdown|restart`, whose `info -v N` answers JSON
// (is_android_started, adb_host_ip, adb_port). The manager runs from an
// argument vector, never a shell, within a time limit. False results are
// logged with the manager's answer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "device.h"

namespace tapforge {

struct MuMuInfo {
  bool android_started = false;
  std::string adb_host;  // empty while the instance is down
  int adb_port = 0;
};

// Reads the manager's `info` JSON; nothing, with the reason, when it is not
// an object or is_android_started is missing.
std::optional<MuMuInfo> parse_mumu_info(const std::string& json, std::string* error);

class MuMuControl : public EmulatorControl {
 public:
  // `manager` is the path of MuMuManager.exe; `instance` its instance number.
  MuMuControl(std::string manager, int instance);

  bool launch() override;
  bool shutdown() override;
  bool restart() override;
  std::optional<MuMuInfo> info();

  // Seconds each manager call may take (real time), and how long launch and
  // restart wait for Android to come up (clock time, polled every 5 s).
  void set_time_limit(double seconds) { time_limit_ = seconds; }
  void set_boot_wait(double seconds) { boot_wait_ = seconds; }
  int instance() const { return instance_; }
  // The ADB port MuMu gives the instance: 16384 + 32 N.
  int adb_port() const { return 16384 + 32 * instance_; }

 private:
  bool control(const std::string& action);
  std::optional<MuMuInfo> query(std::string* why);
  bool wait_started();

  std::string manager_;
  int instance_;
  double time_limit_ = 120;
  double boot_wait_ = 120;
};

// The control of node `node`'s emulator, from Settings::MuMudir and
// Settings::MuMu_Instance; nullptr unless MuMudir holds MuMuManager.exe and
// the node has a valid instance number (the example configuration always
// carries the keys, so their presence proves nothing).
std::unique_ptr<EmulatorControl> make_emulator_control(int node);

}  // namespace tapforge
