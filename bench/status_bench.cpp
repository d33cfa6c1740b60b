// What a node's reports cost per pass on rendered screens: rewriting the
// status file, saving a debug frame (drawing, JPEG, atomic write, folder
// trim), and keeping the best score of every miss while matching. Sizes go
// out as the "bytes" counter.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "debug_frames.h"
#include "log.h"
#include "looks.h"
#include "matcher.h"
#include "node_status.h"
#include "render.h"
#include "settings.h"
#include "template.h"
#include "template_gen.h"
#include "test_support.h"

namespace {

using tapforge::Screen;

struct Scene {
  cv::Mat frame;
  tapforge::TemplateList looked_for;  // eight absent, then one present: a typical screen check
};

// Twelve elements on a textured background, as the matcher benchmark draws them.
Scene make_scene(const std::string& dir, cv::Size device) {
  const cv::Size sizes[] = {{60, 30}, {120, 36}, {48, 48}, {80, 40}};
  std::vector<kelvane::sim::DrawnElement> elements;
  Scene scene;
  tapforge::TemplateRef present;
  for (int i = 0; i < 20; ++i) {
    kelvane::sim::TemplateSpec spec;
    spec.name = "tpl17000000" + std::to_string(20000 + i) + ".png";
    spec.size = sizes[i % 4];
    cv::Mat img = kelvane::sim::generate_template(spec);
    cv::imwrite(dir + "/" + spec.name, img);
    double x = -0.375 + 0.25 * (i % 4), y = -0.19 + 0.19 * ((i / 4) % 3);
    if (i < 12) elements.push_back({img, x, y, 960});
    if (i == 5) present = tapforge::make_template(spec.name, {x, y});
    if (i >= 12) scene.looked_for.push_back(tapforge::make_template(spec.name, {x, y + 0.02}));
  }
  scene.looked_for.push_back(present);
  scene.frame = kelvane::sim::render_screen(elements, device, 42);
  return scene;
}

// The record a screen check leaves: every template of the list with its best place.
tapforge::LookRecord record_of(const Scene& s) {
  Screen screen(s.frame);
  std::vector<std::optional<tapforge::Match>> best;
  auto hit = tapforge::find_any(screen, s.looked_for, &best);
  tapforge::LookRecord r;
  for (size_t i = 0; i < s.looked_for.size(); ++i) {
    tapforge::Look l{s.looked_for[i]->filename, 0.7, hit && hit->first == i, std::nullopt, 0};
    if (best[i]) {
      l.box = best[i]->box;
      l.score = best[i]->score;
    }
    r.note(screen.bgr(), l);
  }
  return r;
}

void status_write(benchmark::State& state) {
  kelvane::NodeStatus s;
  s.link = "Sim:///bench/scenario.yaml?device=node0";
  s.screen = "大厅中";
  s.run_status = "对战状态";
  s.last_sync = "检测游戏:无法打开游戏, 可能闪退";
  s.last_debug_frame = "/home/user/kelvane/debug/node0/20261215-100000-检测游戏.jpg";
  s.debug_dir = "/home/user/kelvane/debug/node0";
  for (auto _ : state) {
    ++s.runstep;  // a change, so that every pass writes
    s.updated = s.runstep;
    if (!kelvane::write_status(s)) state.SkipWithError("status not written");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(kelvane::status_file(0)));
}

void debug_frame(benchmark::State& state, const Scene& s, const std::string& dir) {
  const tapforge::LookRecord r = record_of(s);
  tapforge::DebugFolder folder{dir, 20, 1LL << 30};
  double now = 1.8e9;
  std::string last;
  for (auto _ : state) {
    auto path = tapforge::save_debug_frame(folder, r, "检测游戏:无法打开游戏", now += 1);
    if (!path) state.SkipWithError("frame not saved");
    else last = *path;
  }
  if (!last.empty()) state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(last));
}

// The screen check with and without the best place of each miss.
void screen_check(benchmark::State& state, const Scene& s, bool keep_best) {
  std::vector<std::optional<tapforge::Match>> best;
  for (auto _ : state) {
    Screen screen(s.frame);
    auto hit = tapforge::find_any(screen, s.looked_for, keep_best ? &best : nullptr);
    if (!hit) state.SkipWithError("present template not found");
    benchmark::DoNotOptimize(hit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tapforge::set_log_console(false);
  tapforge::testing::TempDir dir;
  tapforge::Settings::figdirs = {dir.path()};
  tapforge::Settings::tmpdir = dir.path();
  static std::map<std::string, Scene> scenes;
  benchmark::RegisterBenchmark("status-write", status_write)->Unit(benchmark::kMicrosecond);
  for (cv::Size d : {cv::Size(960, 540), cv::Size(1920, 1080)}) {
    const std::string label = std::to_string(d.width) + "x" + std::to_string(d.height);
    scenes[label] = make_scene(dir.path(), d);
    const Scene& s = scenes[label];
    benchmark::RegisterBenchmark(("debug-frame/" + label).c_str(), debug_frame, s, dir.file("frames-" + label))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("screen-check/" + label).c_str(), screen_check, s, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("screen-check-best/" + label).c_str(), screen_check, s, true)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
