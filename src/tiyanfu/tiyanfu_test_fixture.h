// Test support for the test-server updater: node 0 in a private working
// folder on the manual clock (the game task's fixture), over either a blank
// device that stands in for the client (installed or not, what is in front,
// every touch and restart counted) or the in-process simulated device of a
// scenario, whose generated images come first in figdirs.
// Tests only; link kelvane_sim.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files.h"
#include "frame_test_support.h"
#include "scenario.h"
#include "sim_backend.h"
#include "sim_task_fixture.h"
#include "task_test_fixture.h"
#include "template_set.h"
#include "tiyanfu.h"
#include "trace.h"

namespace kelvane::testing {

class ClientDevice : public tapforge::testing::FrameBackend {
 public:
  ClientDevice(int w = 960, int h = 540) : FrameBackend(cv::Mat(h, w, CV_8UC3, cv::Scalar(20, 20, 20))) {}

  bool installed = true;
  std::string in_front;  // when set, always in front; else the app last started
  std::vector<std::pair<int, int>> taps;
  int starts = 0, stops = 0, reboots = 0, disconnects = 0;

  std::function<void()> on_check;  // called at every connection test

  void disconnect() override { ++disconnects; }
  bool connected() override {
    if (on_check) on_check();
    return true;
  }

  bool tap(int x, int y, double) override {
    taps.push_back({x, y});
    return true;
  }
  bool app_installed(const std::string&) override { return installed; }
  bool start_app(const std::string& p) override {
    ++starts;
    started_ = p;
    return true;
  }
  bool stop_app(const std::string& p) override {
    ++stops;
    if (started_ == p) started_.clear();
    return true;
  }
  std::string front_app() override { return in_front.empty() ? started_ : in_front; }
  bool reboot() override {
    ++reboots;
    started_.clear();
    return true;
  }
  bool tapped(std::pair<int, int> p) const { return std::find(taps.begin(), taps.end(), p) != taps.end(); }

 private:
  std::string started_;
};

class TiyanfuFixture : public TaskFixture {
 protected:
  ~TiyanfuFixture() override {
    updater_.reset();
    sim::forget_sim_devices();
    tapforge::Settings::figdirs.clear();
    tapforge::clear_template_images();
  }

  // A fresh updater of node 0 over a fresh blank device.
  tiyanfu& make_updater(int w = 960, int h = 540) {
    updater_.reset();
    auto device = std::make_unique<ClientDevice>(w, h);
    client_ = device.get();
    updater_ = std::make_unique<tiyanfu>(std::make_unique<tapforge::deviceOB>(0, 1, "Fake:///0", std::move(device)));
    return *updater_;
  }

  // The updater over the simulated device of a scenario: the file at `path`,
  // or, with `yaml`, a file of that text written beside the test (it may
  // include the test-server scenario by its absolute path). Screenshots go
  // through `shots`, whose on_shot a test may set.
  tiyanfu& sim_updater(const std::string& yaml, const std::string& path = "") {
    updater_.reset();
    sim::forget_sim_devices();
    std::string file = path;
    if (file.empty()) {
      file = work_.file("scenario.yaml");
      tapforge::write_file_atomic(file, yaml);
    }
    std::string link;
    auto costly = costly_sim_device(file, work_.file("figs"), trace_path(), &clock_.clock(), 0, nullptr, &link);
    shots_ = costly.get();
    updater_ = std::make_unique<tiyanfu>(std::make_unique<tapforge::deviceOB>(0, 1, link, std::move(costly)));
    return *updater_;
  }

  void write_hook(const std::string& text) { tapforge::write_file_atomic("WZTY.0.初始化.txt", text); }

  std::string trace_path() const { return work_.file("trace.jsonl"); }
  std::vector<sim::TraceEntry> trace(const std::string& kind) const {
    std::vector<sim::TraceEntry> out;
    for (auto& e : sim::read_trace(trace_path()))
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::vector<std::string> screens() const { return sim::screens_visited(sim::read_trace(trace_path())); }
  int count(const std::string& text) {
    const std::string all = log();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }
  double now() const { return tapforge::now(); }

  ClientDevice* client_ = nullptr;
  CostlyBackend* shots_ = nullptr;
  std::unique_ptr<tiyanfu> updater_;
};

}  // namespace kelvane::testing
