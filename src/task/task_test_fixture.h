// Test support for the task and the screen operations: one node in a private
// working folder and tmpdir, on a manual clock, with the log kept in a file,
// and a blank device of any size (optionally behind the fault injector or
// a backend whose screenshots cost virtual time).
// Tests only; the state it changes (Settings, cwd, log target) is put back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "faulty_backend.h"
#include "files.h"
#include "frame_test_support.h"
#include "log.h"
#include "program_files.h"
#include "settings.h"
#include "test_support.h"
#include "vexa_task.h"

namespace kelvane::testing {

// A device that shows a dark blank screen of a given size and does what it is told.
class BlankBackend : public tapforge::testing::FrameBackend {
 public:
  BlankBackend(int w = 960, int h = 540, std::string type = "android")
      : FrameBackend(cv::Mat(h, w, CV_8UC3, cv::Scalar(20, 20, 20)), std::move(type)) {}
};

// Every screenshot costs virtual time, as matching does on a slow machine.
class CostlyBackend : public tapforge::FaultyBackend {
 public:
  CostlyBackend(std::unique_ptr<tapforge::Backend> inner, tapforge::ManualClock* clock, double cost)
      : FaultyBackend(std::move(inner)), clock_(clock), cost_(cost) {}
  std::optional<cv::Mat> screenshot() override {
    clock_->advance(cost_);
    if (on_shot) on_shot(++shots_);
    return FaultyBackend::screenshot();
  }
  std::function<void(int)> on_shot;  // called with the screenshot's number

 private:
  int shots_ = 0;
  tapforge::ManualClock* clock_;
  double cost_;
};

class TaskFixture : public ::testing::Test {
 protected:
  explicit TaskFixture(const char* start = "2026-12-15 10:00:00") : clock_(*tapforge::parse_local_time(start)) {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(work_.path());
    tapforge::Settings::Reset();
    tapforge::Settings::tmpdir = work_.file("tmp");
    std::filesystem::create_directory(tapforge::Settings::tmpdir);
    tapforge::Settings::LINK_dict = {{0, "Fake:///0"}};
    std::filesystem::create_directory(work_.file("assets"));
    set_assets_dir(work_.file("assets"));
    tapforge::set_log_console(false);
    tapforge::set_log_file(work_.file("log.txt"));
  }
  ~TaskFixture() override {
    tapforge::set_log_file("");
    tapforge::set_log_console(true);
    set_assets_dir("");
    tapforge::Settings::Reset();
    std::filesystem::current_path(old_cwd_);
  }

  // A task of node 0 over the given backend.
  std::unique_ptr<vexa_task> make_task_on(std::unique_ptr<tapforge::Backend> backend) {
    auto device = std::make_unique<tapforge::deviceOB>(0, 1, "Fake:///0", std::move(backend));
    return std::make_unique<vexa_task>(std::move(device));
  }
  std::unique_ptr<vexa_task> make_task(int w = 960, int h = 540, const std::string& type = "android") {
    return make_task_on(std::make_unique<BlankBackend>(w, h, type));
  }

  std::string text_of(const std::string& path) {
    std::string s;
    tapforge::read_whole_file(path, &s);
    return s;
  }
  std::string log() { return text_of(work_.file("log.txt")); }
  bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
  // Entries of the log in order: true when every text shows, each after the one before.
  bool logged_in_order(const std::vector<std::string>& texts) {
    const std::string text = log();
    size_t at = 0;
    for (const auto& t : texts) {
      at = text.find(t, at);
      if (at == std::string::npos) return false;
      at += t.size();
    }
    return true;
  }
  // A fresh file: the log reopens it, since the old one was replaced.
  void clear_log() {
    tapforge::write_file_atomic(work_.file("log.txt"), "");
    tapforge::set_log_file(work_.file("log.txt"));
  }

  tapforge::testing::TempDir work_;
  tapforge::testing::ManualClockScope clock_;
  std::filesystem::path old_cwd_;
};

}  // namespace kelvane::testing
