// Tests against the simulated WebDriverAgent server: a scenario's simulator
// on a manual clock that the server's threads read, served on a free
// loopback port (and MJPEG on another when asked), the trace in a folder of
// the test's own. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scenario.h"
#include "sim_fixture.h"
#include "simulator.h"
#include "test_support.h"
#include "wda_server.h"

namespace kelvane::sim::testing {

class ServedWdaTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto c = std::make_unique<SharedManualClock>(*tapforge::parse_local_time("2026-12-15 10:00:00"));
    clock_ = c.get();
    old_clock_ = tapforge::set_clock(std::move(c));
  }
  void TearDown() override {
    stop_server();
    tapforge::set_clock(std::move(old_clock_));
  }

  // Serves the scenario text (ending any server before); mjpeg: a stream too.
  void serve(const std::string& yaml, bool mjpeg) {
    stop_server();
    std::string error;
    auto s = parse_scenario(yaml, "ios.yaml", &error);
    ASSERT_TRUE(s) << error;
    sim_ = Simulator::Create(std::move(*s), dir_.file("trace.jsonl"), &error);
    ASSERT_TRUE(sim_) << error;
    WdaServerOptions options;
    options.mjpeg_port = mjpeg ? 0 : -1;
    server_ = WdaServer::Start(sim_, options, &error);
    ASSERT_TRUE(server_) << error;
  }
  void stop_server() {
    server_.reset();
    sim_.reset();
  }

  tapforge::testing::TempDir dir_;
  SharedManualClock* clock_ = nullptr;
  std::unique_ptr<tapforge::Clock> old_clock_;
  std::shared_ptr<Simulator> sim_;
  std::unique_ptr<WdaServer> server_;
};

}  // namespace kelvane::sim::testing
