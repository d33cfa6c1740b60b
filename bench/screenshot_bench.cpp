// Screenshots a pass of the node's screen checks takes, with the device's
// frame cache off and on: one node on the in-process simulated game, a
// manual clock, screenshots counted by the fault injector in front of the
// device. It prints one figure a line ("screenshots per pop-up pass: 16 -> 1")
// and then times each pass. A pass is one entry of passes(): a scenario and
// what the node does on it: the lobby's pop-up pass, and the battle end over
// the pages after a battle.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "device.h"
#include "faulty_backend.h"
#include "files.h"
#include "log.h"
#include "program_files.h"
#include "scenario.h"
#include "settings.h"
#include "sim_backend.h"
#include "template_set.h"
#include "test_support.h"
#include "vexa_task.h"

namespace {

using kelvane::vexa_task;

// The lobby, bare or under a pile of pop-ups (topmost last, only the topmost
// takes touches).
std::string lobby(bool with_popups) {
  return std::string(R"(
apps: {com.tencent.tmgp.sgame: {start: 大厅}}
screens:
  大厅:
    show:
      - {image: tpl1723219359665.png, at: [-0.1, 0.14]}
      - {image: tpl1739510088247.png, at: [0.103, 0.131]}
      - {image: tpl1723219381063.png, at: [0.24, 0.14]}
)") + (with_popups ? "    popups: [活动公告, 网络优化, 邀请, 通知, 确认对话框]\n" : "") + R"(
popups:
  活动公告:
    show: [{image: tpl1692951432616.png, at: [0.346, -0.207]}]
    touch: [{on: tpl1692951432616.png, close: true}]
  网络优化:
    show:
      - {image: tpl1693669091002.png, at: [-0.003, -0.015]}
      - {image: tpl1693669117249.png, at: [-0.102, 0.116]}
    touch: [{on: tpl1693669117249.png, close: true}]
  邀请:
    show:
      - {image: tpl1692951548745.png, at: [0.005, 0.084]}
      - {image: tpl1692951558377.png, at: [0.253, -0.147]}
    touch: [{on: tpl1692951558377.png, close: true}]
  通知:
    show: [{image: tpl1694441190629.png, at: [0.0, 0.165]}]
    touch: [{on: tpl1694441190629.png, close: true}]
  确认对话框:
    show:
      - {image: tpl1693886922690.png, at: [-0.005, 0.114]}
      - {image: tpl1693886962076.png, at: [0.097, 0.115]}
    touch: [{on: tpl1693886962076.png, close: true}]
)";
}

// The pages after a battle, from the crystal (or straight from the results
// page) to the room, as the game scenario draws them; each page is left by a
// touch anywhere, the results by its return-to-room button.
std::string results_pages(const char* first) {
  return std::string("apps: {com.tencent.tmgp.sgame: {start: ") + first + R"(}}
templates:
  sizes:
    tpl1759974144570.png: [240, 80]
    tpl1689666117573.png: [100, 36]
    tpl1727237953837.png: [200, 60]
    tpl1727231951999.png: [80, 40]
    tpl1735099219943.png: [80, 40]
    tpl1689667226045.png: [110, 36]
screens:
  水晶:
    show: [{image: tpl1727237953837.png, at: [-0.008, -0.009]}]
    touch: [{zone: [0, 0], radius: 1, go: MVP}]
  MVP:
    show:
      - {image: tpl1727231951999.png, at: [0.433, -0.235]}
      - {image: tpl1727232003870.png, at: [-0.002, 0.203]}
    touch: [{zone: [0, 0], radius: 1, go: 个人MVP}]
  个人MVP:
    show:
      - {image: tpl1735099219943.png, at: [0.189, -0.017]}
      - {image: tpl1727232003870.png, at: [-0.002, 0.203]}
    touch: [{zone: [0, 0], radius: 1, go: 战绩}]
  战绩:
    show:
      - {image: tpl1699766285319.png, at: [-0.009, -0.257]}
      - {image: tpl1689667226045.png, at: [0.079, 0.226]}
      - {image: tpl1689667243845.png, at: [-0.082, 0.221]}
    touch: [{on: tpl1689667226045.png, go: 房间, after: 2}]
  房间:
    show:
      - {image: tpl1759974144570.png, at: [-0.01, -0.027], resolution: [1920, 1080]}
      - {image: tpl1700304317380.png, at: [-0.38, -0.252]}
      - {image: tpl1691463676972.png, at: [0.356, -0.258]}
      - {image: tpl1689666117573.png, at: [0.096, 0.232]}
)";
}

struct Pass {
  std::string name;                    // "pop-up pass": the figure's label
  std::string scenario;                // YAML
  std::function<void(vexa_task&)> run;
};

const std::vector<Pass>& passes() {
  static const std::vector<Pass> all = {
      {"pop-up pass", lobby(false), [](vexa_task& t) { t.大厅的异常画面处理(); }},
      {"pop-up pass with pop-ups", lobby(true), [](vexa_task& t) { t.大厅的异常画面处理(); }},
      // One pass of the battle end: the results page to the room.
      {"battle-end pass", results_pages("战绩"), [](vexa_task& t) { t.结束人机匹配(); }},
      // The whole battle end over the pages from the crystal on.
      {"battle end from the crystal", results_pages("水晶"), [](vexa_task& t) { t.结束人机匹配(); }},
  };
  return all;
}

// One node in a private folder on a manual clock, the game open on the
// pass's scenario; everything it changes is put back when it goes.
class Node {
 public:
  Node(const Pass& pass, double frame_max_age) : old_cwd_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    tapforge::Settings::Reset();
    tapforge::Settings::tmpdir = dir_.file("tmp");
    std::filesystem::create_directory(tapforge::Settings::tmpdir);
    tapforge::Settings::frame_max_age = frame_max_age;
    std::filesystem::create_directory(dir_.file("assets"));
    kelvane::set_assets_dir(dir_.file("assets"));
    tapforge::set_log_console(false);
    tapforge::set_log_file(dir_.file("log.txt"));

    kelvane::sim::register_sim_backend();
    const std::string file = dir_.file("scenario.yaml");
    tapforge::write_file_atomic(file, pass.scenario);
    auto scenario = kelvane::sim::load_scenario(file, &error_);
    if (!scenario || !kelvane::sim::write_templates(*scenario, dir_.file("figs"), &error_)) return;
    tapforge::Settings::figdirs = {dir_.file("figs")};
    tapforge::clear_template_images();
    auto backend = tapforge::make_backend("Sim://" + file + "?device=bench", &error_);
    if (!backend) return;
    auto counting = std::make_unique<tapforge::FaultyBackend>(std::move(backend));
    counter_ = counting.get();
    task_ = std::make_unique<vexa_task>(
        std::make_unique<tapforge::deviceOB>(0, 1, "Fake:///0", std::move(counting)));
    task_->APPOB->打开APP();
    clock_.clock().advance(10);  // past the game's loading frame
  }
  ~Node() {
    task_.reset();
    kelvane::sim::forget_sim_devices();
    tapforge::clear_template_images();
    tapforge::set_log_file("");
    tapforge::set_log_console(true);
    kelvane::set_assets_dir("");
    tapforge::Settings::Reset();
    std::filesystem::current_path(old_cwd_);
  }

  bool ready() const { return task_ != nullptr; }
  const std::string& error() const { return error_; }
  // Screenshots the pass took.
  int run(const Pass& pass) {
    const int before = counter_->screenshots();
    pass.run(*task_);
    return counter_->screenshots() - before;
  }

 private:
  tapforge::testing::TempDir dir_;
  tapforge::testing::ManualClockScope clock_;
  std::filesystem::path old_cwd_;
  std::string error_;
  tapforge::FaultyBackend* counter_ = nullptr;
  std::unique_ptr<vexa_task> task_;
};

// The cache on at its default age, or off.
double age(bool cache) { return cache ? tapforge::kDefaultFrameMaxAge : 0; }

int screenshots(const Pass& pass, bool cache) {
  Node node(pass, age(cache));
  if (!node.ready()) {
    std::fprintf(stderr, "%s: %s\n", pass.name.c_str(), node.error().c_str());
    return -1;
  }
  return node.run(pass);
}

void BM_Pass(benchmark::State& state) {
  const Pass& pass = passes()[static_cast<size_t>(state.range(0))];
  const bool cache = state.range(1) != 0;
  int shots = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Node node(pass, age(cache));
      if (!node.ready()) return state.SkipWithError(node.error().c_str());
      state.ResumeTiming();
      shots = node.run(pass);
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["screenshots"] = shots;
  state.SetLabel(pass.name + (cache ? ", cache on" : ", cache off"));
}

void passes_and_cache(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < passes().size(); ++i)
    for (int cache : {0, 1}) b->Args({static_cast<int64_t>(i), cache});
}
BENCHMARK(BM_Pass)->Apply(passes_and_cache)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Pass& pass : passes())
    std::printf("screenshots per %s: %d -> %d\n", pass.name.c_str(), screenshots(pass, false),
                screenshots(pass, true));
  std::fflush(stdout);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
