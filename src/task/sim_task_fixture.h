// Test support for operations that run against the simulated game: node 0's
// task on the in-process simulated device of a scenario file, its generated
// template images first in figdirs, on the manual clock, where every
// screenshot may cost virtual time, as matching does on a device. Reads back
// what the device showed and was touched with.
// Tests only; link kelvane_sim.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "scenario.h"
#include "settings.h"
#include "sim_backend.h"
#include "task_test_fixture.h"
#include "template_set.h"
#include "trace.h"

namespace kelvane::testing {

using BackendWrap = std::function<std::unique_ptr<tapforge::Backend>(std::unique_ptr<tapforge::Backend>)>;

// The in-process simulated device of the scenario at `path` as node 0's link
// names it (*link), its generated templates written into `figs` and first in
// figdirs, every screenshot costing `shot_cost` on `clock`; `wrap`, when
// given, goes between the device and the cost. Null (with the reason as a
// test failure) when the scenario or the device cannot be made.
inline std::unique_ptr<CostlyBackend> costly_sim_device(const std::string& path, const std::string& figs,
                                                        const std::string& trace, tapforge::ManualClock* clock,
                                                        double shot_cost, const BackendWrap& wrap = nullptr,
                                                        std::string* link = nullptr) {
  sim::register_sim_backend();
  std::string error;
  auto s = sim::load_scenario(path, &error);
  EXPECT_TRUE(s) << error;
  if (!s) return nullptr;
  const bool written = sim::write_templates(*s, figs, &error);
  EXPECT_TRUE(written) << error;
  if (!written) return nullptr;
  tapforge::Settings::figdirs = {figs};
  tapforge::clear_template_images();
  const std::string sim_link = "Sim://" + path + "?device=d&trace=" + trace;
  auto backend = tapforge::make_backend(sim_link, &error);
  EXPECT_TRUE(backend) << error;
  if (!backend) return nullptr;
  if (wrap) backend = wrap(std::move(backend));
  if (link) *link = sim_link;
  return std::make_unique<CostlyBackend>(std::move(backend), clock, shot_cost);
}

class SimTaskFixture : public TaskFixture {
 protected:
  using Wrap = BackendWrap;

  ~SimTaskFixture() override {
    task_.reset();
    sim::forget_sim_devices();
    tapforge::Settings::figdirs.clear();
    tapforge::clear_template_images();
  }

  // The task on the simulated device of the scenario at `path`; `wrap`, when
  // given, puts a test double between the device and the screenshot cost.
  // The game is not started.
  void start_sim(const std::string& path, double shot_cost = 0, const Wrap& wrap = nullptr) {
    auto costly = costly_sim_device(path, work_.file("figs"), trace_path(), &clock_.clock(), shot_cost, wrap);
    ASSERT_TRUE(costly);
    device_ = costly.get();
    task_ = make_task_on(std::move(costly));
  }
  // The same with the game started and past its loading frame.
  void start_game(const std::string& path, double shot_cost = 0, const Wrap& wrap = nullptr) {
    start_sim(path, shot_cost, wrap);
    ASSERT_TRUE(task_);
    ASSERT_TRUE(task_->APPOB->打开APP());
    clock_.clock().advance(10);
  }
  // A clean start for the next case of a table.
  void next_case() {
    tapforge::removefile(task_->dictfile);
    task_.reset();
    sim::forget_sim_devices();
    clear_log();
  }

  std::string trace_path() const { return work_.file("trace.jsonl"); }
  std::vector<sim::TraceEntry> trace(const std::string& kind) const {
    std::vector<sim::TraceEntry> out;
    for (auto& e : sim::read_trace(trace_path()))
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  std::vector<std::string> screens() const { return sim::screens_visited(sim::read_trace(trace_path())); }
  // Touches that hit a rule of `name` (a screen or pop-up) on `target`: an
  // element's id or image, or the zone rule's id.
  int hits(const std::string& name, const std::string& target) const {
    int n = 0;
    for (const auto& e : trace("touch"))
      if (e.field("name") == name && e.field("target") == target) ++n;
    return n;
  }
  // How many times the log holds `text`.
  int count(const std::string& text) {
    const std::string all = log();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }

  CostlyBackend* device_ = nullptr;
  std::unique_ptr<vexa_task> task_;
};

}  // namespace kelvane::testing
