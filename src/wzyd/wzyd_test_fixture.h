// Test support for the companion runner: node 0 in a private working folder
// on the manual clock (the game task's fixture), over a device that stands in
// for the companion app: installed or not, coming to the front or not, a
// window dump of given texts, and counts of what it was asked.
// Tests only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faulty_backend.h"
#include "frame_test_support.h"
#include "task_test_fixture.h"
#include "wzyd_libao.h"

namespace kelvane::testing {

class CompanionDevice : public tapforge::testing::FrameBackend {
 public:
  explicit CompanionDevice(std::string type = "android")
      : FrameBackend(cv::Mat(540, 960, CV_8UC3, cv::Scalar(20, 20, 20)), std::move(type)) {}

  bool installed = true;
  bool comes_forward = true;            // a started app shows in front
  tapforge::ManualClock* clock = nullptr;
  double front_cost = 0;                // virtual seconds each look at the app in front takes
  std::vector<std::string> texts;       // the nodes of the window dump, by text
  int starts = 0, stops = 0, checks = 0;

  bool connected() override {
    ++checks;
    return true;
  }
  bool app_installed(const std::string&) override { return installed; }
  bool start_app(const std::string& p) override {
    ++starts;
    if (comes_forward) front_ = p;
    return true;
  }
  bool stop_app(const std::string& p) override {
    ++stops;
    if (front_ == p) front_.clear();
    return true;
  }
  std::string front_app() override {
    if (clock) clock->advance(front_cost);
    return front_;
  }
  bool dumps_ui() const override { return true; }
  std::optional<std::string> ui_hierarchy() override {
    std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">";
    int y = 0;
    for (const auto& t : texts) {
      xml += "<node index=\"0\" text=\"" + t + "\" resource-id=\"\" class=\"android.widget.TextView\" bounds=\"[0," +
             std::to_string(y) + "][100," + std::to_string(y + 40) + "]\" />";
      y += 50;
    }
    return xml + "</hierarchy>";
  }

 private:
  std::string front_;
};

class WzydFixture : public TaskFixture {
 protected:
  ~WzydFixture() override { runner_.reset(); }

  // A fresh runner of node 0 over a fresh device (behind the fault injector).
  wzyd_libao& make_runner(const std::string& type = "android") {
    runner_.reset();
    auto device = std::make_unique<CompanionDevice>(type);
    device->clock = &clock_.clock();
    device_ = device.get();
    auto faulty = std::make_unique<tapforge::FaultyBackend>(std::move(device));
    faulty_ = faulty.get();
    runner_ = std::make_unique<wzyd_libao>(
        std::make_unique<tapforge::deviceOB>(0, 1, "Fake:///0", std::move(faulty)));
    return *runner_;
  }
  int count(const std::string& text) {
    const std::string all = log();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }
  double now() { return tapforge::now(); }

  CompanionDevice* device_ = nullptr;
  tapforge::FaultyBackend* faulty_ = nullptr;
  std::unique_ptr<wzyd_libao> runner_;
};

}  // namespace kelvane::testing
