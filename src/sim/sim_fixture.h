// Test fixture: a simulator on a scenario text, a manual clock and a trace in
// a private folder; and a manual clock for tests whose servers read it from
// their own threads. For the simulator's own tests only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulator.h"
#include "template.h"
#include "test_support.h"
#include "trace.h"

namespace kelvane::sim::testing {

// A manual clock that a server's threads may read while the test moves it.
// A test may watch the sleeps of the code it drives (`on_sleep`, called
// with the count of sleeps so far, before the clock moves).
class SharedManualClock : public tapforge::Clock {
 public:
  explicit SharedManualClock(double start) : now_(start) {}
  double now() override { return now_.load(); }
  void sleep(double seconds) override {  // a test clock
    if (on_sleep) on_sleep(++sleeps_);
    advance(seconds);
  }
  // Charged as a wait when `charges_work` is set, as the step clock does.
  void spend(double seconds) override {
    if (charges_work) this->sleep(seconds);
  }
  void advance(double seconds) {
    if (seconds > 0) now_.store(now_.load() + seconds);
  }
  std::function<void(int)> on_sleep;
  bool charges_work = false;

 private:
  std::atomic<double> now_;
  int sleeps_ = 0;
};

class SimFixture : public ::testing::Test {
 protected:
  // Starts the device on the scenario; fails the test when it does not parse.
  Simulator& start(const std::string& yaml) {
    std::string error;
    auto scenario = parse_scenario(yaml, "test.yaml", &error);
    EXPECT_TRUE(scenario) << error;
    if (!scenario) scenario = parse_scenario("apps: {g: {start: A}}\nscreens: {A: {}}\n", "x", nullptr);
    start_time_ = tapforge::now();
    sim_ = Simulator::Create(std::move(*scenario), trace_path(), &error);
    EXPECT_TRUE(sim_) << error;
    return *sim_;
  }

  void wait(double seconds) { clock_.clock().advance(seconds); }
  // Moves the clock to that many seconds after the start.
  void wait_until(double seconds) {
    clock_.clock().advance(start_time_ + seconds - tapforge::now());
  }
  double elapsed() const { return tapforge::now() - start_time_; }

  // The pixel of a recorded position on the device.
  cv::Point pixel(double x, double y) const {
    cv::Size s = sim_->resolution();
    auto [px, py] = tapforge::record_pos_to_pixel({x, y}, s.width, s.height);
    return {static_cast<int>(px), static_cast<int>(py)};
  }
  bool tap_at(double x, double y) {
    cv::Point p = pixel(x, y);
    return sim_->tap(p.x, p.y);
  }

  std::string trace_path() const { return dir_.file("trace.jsonl"); }
  std::vector<TraceEntry> trace() const { return read_trace(trace_path()); }
  std::vector<TraceEntry> trace_of(const std::string& kind) const {
    std::vector<TraceEntry> out;
    for (auto& e : trace()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  TraceEntry last(const std::string& kind) const {
    auto all = trace_of(kind);
    return all.empty() ? TraceEntry{} : all.back();
  }
  std::vector<std::string> screens() const { return screens_visited(trace()); }

  tapforge::testing::ManualClockScope clock_;
  tapforge::testing::TempDir dir_;
  std::unique_ptr<Simulator> sim_;
  double start_time_ = 0;
};

}  // namespace kelvane::sim::testing
