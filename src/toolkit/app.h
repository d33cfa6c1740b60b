// appOB: one app on the node's device (the game, the companion app, the
// test-server client), opened, closed and watched through the device.
#pragma once

#include <string>

#include "device.h"

namespace tapforge {

class appOB {
 public:
  // `big` apps (the game, the test-server client) load slowly.
  appOB(std::string APPID, bool big, deviceOB* device);

  std::string APPID;
  bool big;
  bool HaveAPP = false;  // installed, as seen when built or at the last check

  bool 打开APP();
  bool 关闭APP();
  // Close, wait sleeptime seconds, open.
  bool 重启APP(double sleeptime = 0);
  // The app is in front after at most n attempts to open it (0 only looks).
  bool 前台APP(int n = 0);
  bool check_installed();

 private:
  deviceOB* device_;
};

}  // namespace tapforge
