// Test support for the reward operations: one node on the in-process
// simulated game of a scenario in testdata/, on a manual clock, with the
// device's trace and the node's log to read. Fake companion runner and
// test-server updater that write down what they did, and a device that has
// their apps installed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "external_runs.h"
#include "faulty_backend.h"
#include "files.h"
#include "sim_task_fixture.h"
#include "trace.h"

namespace kelvane::testing {

constexpr const char* kCompanionApp = "com.tencent.gamehelper.smoba";
constexpr const char* kTestServerApp = "com.tencent.tmgp.sgamece";

// A device that has some apps installed besides the scenario's own.
class WithApps : public tapforge::FaultyBackend {
 public:
  WithApps(std::unique_ptr<tapforge::Backend> inner, std::set<std::string> apps)
      : FaultyBackend(std::move(inner)), apps_(std::move(apps)) {}
  bool app_installed(const std::string& p) override { return apps_.count(p) > 0 || FaultyBackend::app_installed(p); }

 private:
  std::set<std::string> apps_;
};

class RewardFixture : public SimTaskFixture {
 protected:
  ~RewardFixture() override {
    task_.reset();
    register_external_run(ExternalPart::kCompanion, nullptr);
    register_external_run(ExternalPart::kTestServer, nullptr);
  }

  // The game in its lobby on a device running testdata/rewards.yaml in the
  // given variants (its lines tagged "#-NAME" left out, "#+NAME" put in);
  // every screenshot costs shot_cost virtual seconds, as matching does. The
  // device has the companion app and the test-server client installed, but
  // in the variant "no-apps".
  void start(const std::set<std::string>& variants = {}, double shot_cost = 0) {
    const std::string scenario = work_.file("rewards.yaml");
    tapforge::write_file_atomic(scenario, variant_text(std::string(REWARDS_TESTDATA) + "/rewards.yaml", variants));
    const bool apps = variants.count("no-apps") == 0;
    start_game(scenario, shot_cost, [apps](std::unique_ptr<tapforge::Backend> inner) {
      return std::make_unique<WithApps>(std::move(inner), apps ? std::set<std::string>{kCompanionApp, kTestServerApp}
                                                               : std::set<std::string>{});
    });
    ASSERT_TRUE(task_);
    ASSERT_TRUE(task_->登录游戏()) << log();
    clear_log();
  }

  static std::string variant_text(const std::string& path, const std::set<std::string>& variants) {
    std::string text, out;
    tapforge::read_whole_file(path, &text);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      bool keep = true;
      for (const char* mark : {"#-", "#+"}) {
        const size_t at = line.find(mark);
        if (at == std::string::npos) continue;
        const std::string tag = line.substr(at + 2, line.find(' ', at) - at - 2);
        keep = (mark[1] == '-') != (variants.count(tag) > 0);
      }
      if (keep) out += line + "\n";
    }
    return out;
  }

  // Collections of a gift traced so far.
  int collected(const std::string& gift) const {
    int n = 0;
    for (const auto& e : trace("gift"))
      if (e.field("name") == gift && e.field("action") == "collect") ++n;
    return n;
  }
  bool showed(const std::string& screen) const {
    for (const auto& s : screens())
      if (s == screen) return true;
    return false;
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
