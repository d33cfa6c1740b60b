// Test support for the reward operations: one node on the in-process
// simulated game of a scenario in testdata/, on a manual clock, with the
// device's trace and the node's log to read. Fake companion runner and
// test-server updater that write down what they did.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "external_runs.h"
#include "files.h"
#include "scenario.h"
#include "settings.h"
#include "sim_backend.h"
#include "task_test_fixture.h"
#include "template.h"
#include "template_set.h"
#include "trace.h"

namespace kelvane::testing {

class RewardFixture : public TaskFixture {
 protected:
  ~RewardFixture() override {
    task_.reset();
    sim::forget_sim_devices();
    tapforge::clear_template_images();
    register_external_run(ExternalPart::kCompanion, nullptr);
    register_external_run(ExternalPart::kTestServer, nullptr);
  }

  // The game in its lobby on a device running testdata/NAME.
  void start(const std::string& name = "rewards.yaml") {
    sim::register_sim_backend();
    const std::string scenario = std::string(REWARDS_TESTDATA) + "/" + name;
    std::string error;
    auto s = sim::load_scenario(scenario, &error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(sim::write_templates(*s, work_.file("figs"), &error)) << error;
    tapforge::Settings::figdirs = {work_.file("figs")};
    tapforge::clear_template_images();
    const std::string link = "Sim://" + scenario + "?device=d&trace=" + trace_path();
    auto backend = tapforge::make_backend(link, &error);
    ASSERT_TRUE(backend) << error;
    task_ = make_task_on(std::move(backend));
    ASSERT_TRUE(task_->APPOB->打开APP());
    clock_.clock().advance(10);  // past the game's loading frame
    ASSERT_TRUE(task_->登录游戏()) << log();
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
  bool showed(const std::string& screen) const {
    for (const auto& s : screens())
      if (s == screen) return true;
    return false;
  }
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
  // Sets every switch of the scheduler on.
  void all_switches_on() {
    vexa_task& t = *task_;
    for (bool* s : {&t.启动礼包功能, &t.礼包功能_商城礼包, &t.礼包功能_活动, &t.礼包功能_祈愿, &t.礼包功能_战令,
                    &t.礼包功能_回忆礼册, &t.礼包功能_邮件礼包, &t.礼包功能_友情礼包, &t.礼包功能_战队礼包,
                    &t.礼包功能_KPL礼包, &t.礼包功能_灵宝礼包, &t.外置礼包_体验服, &t.外置礼包_WZYD})
      *s = true;
  }
  bool sync_requested() { return task_->Tool->存在同步文件(task_->Tool->独立同步文件()); }

  std::unique_ptr<vexa_task> task_;
};

// A companion runner or updater that notes its steps in a shared list.
class FakeRun : public ExternalRun {
 public:
  FakeRun(std::string name, std::vector<std::string>* notes, std::function<void()> on_run = nullptr)
      : name_(std::move(name)), notes_(notes), on_run_(std::move(on_run)) {}
  void run() override {
    notes_->push_back(name_ + ".run");
    if (on_run_) on_run_();
  }
  void close_app() override { notes_->push_back(name_ + ".close_app"); }

 private:
  std::string name_;
  std::vector<std::string>* notes_;
  std::function<void()> on_run_;
};

inline void register_fake(ExternalPart part, const std::string& name, std::vector<std::string>* notes,
                          std::function<void()> on_run = nullptr) {
  register_external_run(part, [=] { return std::make_unique<FakeRun>(name, notes, on_run); });
}

}  // namespace kelvane::testing
