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

class SimTaskFixture : public TaskFixture {
 protected:
  using Wrap = std::function<std::unique_ptr<tapforge::Backend>(std::unique_ptr<tapforge::Backend>)>;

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
    sim::register_sim_backend();
    std::string error;
    auto s = sim::load_scenario(path, &error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(sim::write_templates(*s, work_.file("figs"), &error)) << error;
    tapforge::Settings::figdirs = {work_.file("figs")};
    tapforge::clear_template_images();
    const std::string link = "Sim://" + path + "?device=d&trace=" + trace_path();
    auto backend = tapforge::make_backend(link, &error);
    ASSERT_TRUE(backend) << error;
    if (wrap) backend = wrap(std::move(backend));
    auto costly = std::make_unique<CostlyBackend>(std::move(backend), &clock_.clock(), shot_cost);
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
