#include "device.h"

#include <algorithm>

#include "clock.h"
#include "emulator.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

namespace {

std::string type_of_link(const std::string& link, Backend* backend) {
  if (backend) return backend->device_type();
  return link_scheme(link) == "iOS" ? "ios" : "android";
}

}  // namespace

deviceOB::deviceOB(int node, int total, std::string link)
    : mynode(node), totalnode(total), LINK(std::move(link)) {
  std::string error;
  backend_ = make_backend(LINK, &error);
  if (!backend_) TimeErr("设备 " + LINK + ": " + error);
  设备类型 = type_of_link(LINK, backend_.get());
  实体终端 = backend_ && backend_->physical();
  // A MuMu instance is started and stopped through its manager, when the
  // configuration really points at one.
  if (link_scheme(LINK) == "Android") emulator_ = make_emulator_control(mynode);
  if (backend_ && backend_->connect()) learn_resolution();
}

deviceOB::deviceOB(int node, int total, std::string link, std::unique_ptr<Backend> backend)
    : mynode(node), totalnode(total), LINK(std::move(link)), backend_(std::move(backend)) {
  设备类型 = type_of_link(LINK, backend_.get());
  实体终端 = backend_ && backend_->physical();
  if (backend_ && backend_->connect()) learn_resolution();
}

void deviceOB::learn_resolution() {
  // The frame after a connect is as good as any for the looks that follow.
  auto frame = capture();
  if (!frame) return;
  reported_resolution = {frame->size().width, frame->size().height};
  // A device that reports portrait would have recorded positions computed
  // with the wrong width until something turned it again.
  resolution = {std::max(reported_resolution.first, reported_resolution.second),
                std::min(reported_resolution.first, reported_resolution.second)};
}

void deviceOB::log_unreachable(const std::string& what) {
  // A device that is gone fails every call; one line a minute says so.
  double t = now();
  if (t - last_unreachable_log_ < 60) return;
  last_unreachable_log_ = t;
  TimeErr("设备 " + LINK + " 无响应: " + what);
}

bool deviceOB::connect_status(int times) {
  if (!backend_) return false;
  for (int i = 0; i < std::max(1, times); ++i) {
    if (backend_->connected()) return true;
    if (i + 1 < times) tapforge::sleep(1);
  }
  // Whatever shows once it answers again is news.
  drop_frame();
  return false;
}

bool deviceOB::连接设备(int times, int timesMax) {
  if (!backend_) return false;
  drop_frame();
  for (int attempt = std::max(0, times); attempt <= timesMax; ++attempt) {
    if (backend_->connect() && backend_->connected()) {
      learn_resolution();
      return true;
    }
    TimeECHO("连接设备 " + LINK + " 失败 " + std::to_string(attempt) + "/" + std::to_string(timesMax));
    if (attempt < timesMax) tapforge::sleep(10);
  }
  return false;
}

bool deviceOB::重启设备() {
  drop_frame();
  if (emulator_) {
    TimeECHO("重启设备 " + LINK);
    return emulator_->restart();
  }
  if (backend_ && backend_->reboot()) {
    TimeECHO("重启设备 " + LINK);
    return true;
  }
  TimeECHO("设备 " + LINK + " 无法重启, 只重新连接");
  return false;
}

bool deviceOB::重启重连设备(double t) {
  重启设备();
  tapforge::sleep(t);
  return 连接设备(0, 2);
}

bool deviceOB::关闭设备() {
  drop_frame();
  if (emulator_) {
    TimeECHO("关闭设备 " + LINK);
    return emulator_->shutdown();
  }
  // Without an emulator manager nothing could bring the device back: only
  // let go of it.
  if (backend_) backend_->disconnect();
  return true;
}

std::shared_ptr<Screen> deviceOB::capture() {
  drop_frame();
  if (!backend_) return nullptr;
  auto shot = backend_->screenshot();
  if (!shot || shot->empty()) return nullptr;
  last_screenshot = now();
  last_frame_ = std::make_shared<Screen>(std::move(*shot));
  frame_kept_ = true;
  return last_frame_;
}

std::shared_ptr<Screen> deviceOB::snapshot() {
  auto frame = capture();
  if (!frame && backend_) log_unreachable("无法截图");
  return frame;
}

std::shared_ptr<Screen> deviceOB::frame() {
  const double max_age = Settings::frame_max_age;
  if (frame_kept_ && last_frame_ && max_age > 0 && now() - last_screenshot < max_age) return last_frame_;
  return snapshot();
}

bool deviceOB::tap(double x, double y, double duration) {
  if (!backend_) return false;
  drop_frame();
  if (backend_->tap(static_cast<int>(x + 0.5), static_cast<int>(y + 0.5), duration)) return true;
  log_unreachable("无法触摸");
  return false;
}

bool deviceOB::swipe(double x1, double y1, double x2, double y2, double duration) {
  if (!backend_) return false;
  drop_frame();
  if (backend_->swipe(static_cast<int>(x1 + 0.5), static_cast<int>(y1 + 0.5), static_cast<int>(x2 + 0.5),
                      static_cast<int>(y2 + 0.5), duration))
    return true;
  log_unreachable("无法滑动");
  return false;
}

bool deviceOB::app_installed(const std::string& package) {
  return backend_ && backend_->app_installed(package);
}

bool deviceOB::start_app(const std::string& package) {
  if (!backend_) return false;
  drop_frame();
  return backend_->start_app(package);
}

bool deviceOB::stop_app(const std::string& package) {
  if (!backend_) return false;
  drop_frame();
  return backend_->stop_app(package);
}

std::string deviceOB::front_app() {
  if (!backend_) return "";
  std::string front = backend_->front_app();
  // Another app came forward by itself (a crash, a notification opened):
  // the kept frame shows what was.
  if (front != last_front_) drop_frame();
  last_front_ = front;
  return front;
}

}  // namespace tapforge
