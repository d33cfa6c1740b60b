// The fixture of the ADB path end to end: a private adb server (its own port
// and HOME, so a user's server and keys are never touched, and killed when
// the tests end), the simulated device on the adbd wire protocol, and the
// toolkit's ADB backend against it, on a manual clock the device shares.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <functional>

#include "adb/adb_backend.h"
#include "adb_test_support.h"
#include "adbd_server.h"
#include "files.h"
#include "log.h"
#include "test_support.h"
#include "sim_fixture.h"
#include "trace.h"

namespace kelvane::sim {

using tapforge::AdbBackend;
using tapforge::ProgramResult;

using testing::SharedManualClock;

// One private adb server for the whole test program.
class AdbServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { available = server.start(); }
  void TearDown() override { server.stop(); }
  ProgramResult adb(std::vector<std::string> args) { return server.adb(std::move(args)); }

  bool available = false;
  testing::PrivateAdbServer server;
};

// Set up once for the whole program (adb_wire_test.cpp).
extern AdbServerEnvironment* const adb_env;

inline const std::string kScenario = std::string("device: {resolution: [960, 540], reboot: 30}\n") +
                              testing::kTwoScreenGame + "events:\n  - {at: 1000, disconnect: 100}\n";

class AdbWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!adb_env->available) GTEST_SKIP() << "adb is not installed";
    auto c = std::make_unique<SharedManualClock>(*tapforge::parse_local_time("2026-12-15 10:00:00"));
    clock_ = c.get();
    old_clock_ = tapforge::set_clock(std::move(c));
    tapforge::set_log_console(false);
    tapforge::set_log_file(dir_.file("log.txt"));
  }
  void TearDown() override {
    if (server_) adb_env->adb({"disconnect", serial()});
    backend_.reset();
    server_.reset();
    sim_.reset();
    tapforge::set_log_file("");
    tapforge::set_log_console(true);
    if (old_clock_) tapforge::set_clock(std::move(old_clock_));
  }

  // The device, served, with a backend on it (connected by the backend).
  void start(cv::Size resolution = {960, 540}, bool phone = false) { start_device("", resolution, phone); }
  // The same with more device keys ("touch_stream: false, abi: x86") and a
  // touch method for the backend.
  void start_device(const std::string& device_keys, cv::Size resolution = {960, 540}, bool phone = false,
                    tapforge::TouchMethod method = tapforge::TouchMethod::kAuto) {
    std::string error;
    std::string text = kScenario;
    if (!device_keys.empty()) text.replace(text.find("reboot: 30}"), 11, "reboot: 30, " + device_keys + "}");
    auto scenario = parse_scenario(text, "wire.yaml", &error);
    ASSERT_TRUE(scenario) << error;
    scenario->device.resolution = resolution;
    sim_ = Simulator::Create(std::move(*scenario), dir_.file("trace.jsonl"), &error);
    ASSERT_TRUE(sim_) << error;
    server_ = AdbdServer::Start(sim_, 0, &error);
    ASSERT_TRUE(server_) << error;
    tapforge::AdbOptions options;
    options.physical = phone;
    options.touch_method = method;
    auto link = tapforge::parse_adb_link("Android:///" + serial(), &error);
    ASSERT_TRUE(link) << error;
    backend_ = std::make_unique<AdbBackend>(*link, options);
  }
  std::string serial() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string log() {
    std::string s;
    tapforge::read_whole_file(dir_.file("log.txt"), &s);
    return s;
  }
  std::vector<TraceEntry> touches() {
    std::vector<TraceEntry> out;
    for (auto& e : read_trace(dir_.file("trace.jsonl")))
      if (e.kind == "touch" || e.kind == "swipe") out.push_back(e);
    return out;
  }
  // The touches once there are n: a device served by another process
  // writes its trace on its own time (ten seconds of real time at most, then
  // what there is).
  std::vector<TraceEntry> touches(size_t n) { return wait_touches(dir_.file("trace.jsonl"), n); }
  static std::vector<TraceEntry> wait_touches(const std::string& trace, size_t n) {
    std::vector<TraceEntry> out;
    for (int i = 0; i < 1000; ++i) {
      out.clear();
      for (auto& e : read_trace(trace))
        if (e.kind == "touch" || e.kind == "swipe") out.push_back(e);
      if (out.size() >= n) break;
      poll(nullptr, 0, 10);
    }
    return out;
  }

  tapforge::testing::TempDir dir_;
  SharedManualClock* clock_ = nullptr;
  std::unique_ptr<tapforge::Clock> old_clock_;
  std::shared_ptr<Simulator> sim_;
  std::unique_ptr<AdbdServer> server_;
  std::unique_ptr<AdbBackend> backend_;
};

}  // namespace kelvane::sim
