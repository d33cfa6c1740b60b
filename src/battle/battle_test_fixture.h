// Test support for the battle-cycle operations: one node on the in-process
// simulated device, running a scenario of testdata/ (or one given inline) on
// the manual clock, where every screenshot costs a little virtual time, as
// matching does on a device. Reads back what the device was touched with.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "faulty_backend.h"
#include "figure.h"
#include "files.h"
#include "sim_task_fixture.h"
#include "trace.h"

namespace kelvane::testing {

class BattleFixture : public SimTaskFixture {
 protected:
  // The game running on testdata/NAME, its first screen showing.
  void start(const std::string& name, double shot_cost = 0.5) {
    start_path(std::string(BATTLE_TESTDATA) + "/" + name, shot_cost);
  }
  // The same for a scenario text, written into the working folder.
  void start_text(const std::string& yaml, double shot_cost = 0.5) {
    const std::string path = work_.file("scenario.yaml");
    tapforge::write_file_atomic(path, yaml);
    start_path(path, shot_cost);
  }
  void start_path(const std::string& scenario, double shot_cost) { start_game(scenario, shot_cost, wrap_backend); }
  // A clean start for the next case of a table.
  void next_case() {
    tapforge::removefiles("");
    SimTaskFixture::next_case();
  }

  // The text with every occurrence of each mark replaced (a mark names its
  // key too, as in "go: ROOM"); a mark that is not there fails the test.
  using Marks = std::vector<std::pair<std::string, std::string>>;
  static std::string fill_marks(std::string text, const Marks& marks) {
    for (const auto& [mark, to] : marks) {
      int n = 0;
      for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + to.size()), ++n)
        text.replace(at, mark.size(), to);
      EXPECT_GT(n, 0) << "no " << mark;
    }
    return text;
  }
  // testdata/NAME with its marks filled in.
  static std::string marked(const std::string& name, const Marks& marks) {
    std::string text;
    EXPECT_TRUE(tapforge::read_whole_file(std::string(BATTLE_TESTDATA) + "/" + name, &text)) << name;
    return fill_marks(std::move(text), marks);
  }

  // Touches that hit rule `index` of `name`'s touch list.
  int rule_hits(const std::string& name, int index) const {
    int n = 0;
    for (const auto& e : trace("touch"))
      if (e.field("name") == name && e.field("rule") == std::to_string(index)) ++n;
    return n;
  }
  int touches() const { return static_cast<int>(trace("touch").size()); }
  // Touches on `screen`, the (1, 1) probes left out unless asked for.
  int touches_on(const std::string& screen, bool with_probes = false) const {
    int n = 0;
    for (const auto& e : trace("touch"))
      if (e.field("name") == screen && (with_probes || !(e.field("x") == "1" && e.field("y") == "1"))) ++n;
    return n;
  }
  // Whether `want` shows up in the screens visited, in this order.
  bool visited(const std::vector<std::string>& want) const {
    size_t i = 0;
    for (const auto& s : screens())
      if (i < want.size() && s == want[i]) ++i;
    return i == want.size();
  }
  bool sync_requested() { return task_->Tool->存在同步文件(); }
  // This node's own sync request, as sync handling will read it.
  std::string own_request() { return text_of(task_->Tool->独立同步文件()); }

  // When set, wraps the simulated device before the screenshot cost (a test
  // that records what reaches the device).
  Wrap wrap_backend;
};

}  // namespace kelvane::testing
