#include "app.h"

#include "clock.h"
#include "log.h"

namespace tapforge {

appOB::appOB(std::string id, bool is_big, deviceOB* device)
    : APPID(std::move(id)), big(is_big), device_(device) {
  check_installed();
}

bool appOB::check_installed() {
  HaveAPP = device_ && device_->app_installed(APPID);
  return HaveAPP;
}

bool appOB::打开APP() {
  if (!device_ || !device_->start_app(APPID)) {
    TimeErr("打开APP失败: " + APPID);
    return false;
  }
  return true;
}

bool appOB::关闭APP() {
  if (!device_ || !device_->stop_app(APPID)) {
    TimeErr("关闭APP失败: " + APPID);
    return false;
  }
  return true;
}

bool appOB::重启APP(double sleeptime) {
  关闭APP();
  tapforge::sleep(sleeptime);
  return 打开APP();
}

bool appOB::前台APP(int n) {
  if (!device_ || !device_->usable()) return false;
  if (device_->front_app() == APPID) return true;
  for (int i = 0; i < n; ++i) {
    TimeECHO("APP " + APPID + " 不在前台, 尝试打开 " + std::to_string(i + 1) + "/" + std::to_string(n));
    打开APP();
    tapforge::sleep(big ? 10 : 5);
    if (device_->front_app() == APPID) return true;
  }
  return false;
}

}  // namespace tapforge
