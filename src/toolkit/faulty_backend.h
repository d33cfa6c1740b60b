// FaultyBackend: a pass-through over any backend that injects faults, so
// recovery code is tested without a special scenario for each fault: the
// device drops after N calls, the next screenshots or UI dumps fail, touches fail.
#pragma once

#include <memory>

#include "backend.h"

namespace tapforge {

class FaultyBackend : public Backend {
 public:
  explicit FaultyBackend(std::unique_ptr<Backend> inner) : inner_(std::move(inner)) {}

  // Every call after the next n fails until restore().
  void drop_after(int n) { drop_after_ = n; }
  void fail_next_screenshots(int n) { failing_screenshots_ = n; }
  void fail_touches(bool on) { failing_touches_ = on; }
  void fail_next_dumps(int n) { failing_dumps_ = n; }
  void restore() {
    drop_after_ = -1;
    dropped_ = false;
    failing_screenshots_ = 0;
    failing_touches_ = false;
    failing_dumps_ = 0;
  }
  Backend& inner() { return *inner_; }
  // Screenshots asked for, failed ones included (tests count looks with it).
  int screenshots() const { return screenshots_; }

  bool connect() override { return up() && inner_->connect(); }
  bool connected() override { return up() && inner_->connected(); }
  void disconnect() override { inner_->disconnect(); }
  std::optional<cv::Mat> screenshot() override {
    ++screenshots_;
    if (!up()) return std::nullopt;
    if (failing_screenshots_ > 0) {
      --failing_screenshots_;
      return std::nullopt;
    }
    return inner_->screenshot();
  }
  bool tap(int x, int y, double d) override { return up() && !failing_touches_ && inner_->tap(x, y, d); }
  bool swipe(int x1, int y1, int x2, int y2, double d) override {
    return up() && !failing_touches_ && inner_->swipe(x1, y1, x2, y2, d);
  }
  bool app_installed(const std::string& p) override { return up() && inner_->app_installed(p); }
  bool start_app(const std::string& p) override { return up() && inner_->start_app(p); }
  bool stop_app(const std::string& p) override { return up() && inner_->stop_app(p); }
  std::string front_app() override { return up() ? inner_->front_app() : std::string(); }
  bool reboot() override { return up() && inner_->reboot(); }
  std::optional<std::string> ui_hierarchy() override {
    if (!up()) return std::nullopt;
    if (failing_dumps_ > 0) {
      --failing_dumps_;
      return std::nullopt;
    }
    return inner_->ui_hierarchy();
  }
  bool dumps_ui() const override { return inner_->dumps_ui(); }
  std::string device_type() const override { return inner_->device_type(); }
  bool physical() const override { return inner_->physical(); }

 private:
  bool up() {
    if (dropped_) return false;
    if (drop_after_ >= 0 && drop_after_-- == 0) dropped_ = true;
    return !dropped_;
  }

  std::unique_ptr<Backend> inner_;
  int drop_after_ = -1;
  bool dropped_ = false;
  int failing_screenshots_ = 0;
  bool failing_touches_ = false;
  int failing_dumps_ = 0;
  int screenshots_ = 0;
};

}  // namespace tapforge
