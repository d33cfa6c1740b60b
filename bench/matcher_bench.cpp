// Cost of template matching on rendered screens: one present template, the
// same by plain full-frame grey matching, an any-of search of four, and an
// absent template. Ratios follow the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "log.h"
#include "matcher.h"
#include "render.h"
#include "settings.h"
#include "template.h"
#include "template_gen.h"
#include "test_support.h"

namespace {

using kelvane::sim::DrawnElement;
using tapforge::Screen;
using tapforge::Template;

struct Scene {
  cv::Mat frame;
  Template present;                // drawn at its recorded position
  std::vector<Template> absent;    // three templates not on the screen
};

std::string name_of(int i) { return "tpl17000000" + std::to_string(10000 + i) + ".png"; }

// Twelve elements on a textured background; template 5 is the one looked for.
Scene make_scene(const std::string& dir, cv::Size device) {
  const cv::Size sizes[] = {{60, 30}, {120, 36}, {48, 48}, {80, 40}};
  std::vector<DrawnElement> elements;
  Scene scene;
  for (int i = 0; i < 15; ++i) {
    kelvane::sim::TemplateSpec spec;
    spec.name = name_of(i);
    spec.size = sizes[i % 4];
    cv::Mat img = kelvane::sim::generate_template(spec);
    cv::imwrite(dir + "/" + spec.name, img);
    double x = -0.375 + 0.25 * (i % 4), y = -0.19 + 0.19 * ((i / 4) % 3);
    if (i < 12) elements.push_back({img, x, y, 960});
    if (i == 5) scene.present = Template(spec.name, {x, y});
    if (i >= 12) scene.absent.emplace_back(spec.name, std::make_pair(x, y + 0.02));
  }
  scene.present.threshold = 0.9;
  scene.frame = kelvane::sim::render_screen(elements, device, 42);
  return scene;
}

void exists(benchmark::State& state, const Scene& s) {
  for (auto _ : state) {
    Screen screen(s.frame);
    auto m = tapforge::find_template(screen, s.present);
    if (!m) state.SkipWithError("present template not found");
    benchmark::DoNotOptimize(m);
  }
}

// What a simple toolkit does on every call: grey frame and template, the
// template scaled to the device, one matchTemplate over the whole frame.
void full_frame(benchmark::State& state, const Scene& s) {
  const cv::Mat* tpl = tapforge::template_image(s.present.filename);
  double scale = static_cast<double>(s.frame.cols) / s.present.resolution.first;
  for (auto _ : state) {
    cv::Mat grey, tgrey, result;
    cv::cvtColor(s.frame, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(*tpl, tgrey, cv::COLOR_BGR2GRAY);
    if (scale != 1) cv::resize(tgrey, tgrey, cv::Size(), scale, scale, cv::INTER_LINEAR);
    cv::matchTemplate(grey, tgrey, result, cv::TM_CCOEFF_NORMED);
    double best;
    cv::Point loc;
    cv::minMaxLoc(result, nullptr, &best, nullptr, &loc);
    if (best < s.present.threshold) state.SkipWithError("full-frame match missed");
    benchmark::DoNotOptimize(loc);
  }
}

tapforge::TemplateList any_of_list(const Scene& s) {
  tapforge::TemplateList list;
  for (const Template& t : s.absent) list.push_back(std::make_shared<Template>(t));
  list.push_back(std::make_shared<Template>(s.present));
  return list;
}

void any_of(benchmark::State& state, const Scene& s) {
  tapforge::TemplateList list = any_of_list(s);
  for (auto _ : state) {
    Screen screen(s.frame);
    auto found = tapforge::find_any(screen, list);
    if (!found || found->first != 3) state.SkipWithError("any-of search missed");
    benchmark::DoNotOptimize(found);
  }
}

// The same list tried one template after the other on one Screen.
void one_by_one(benchmark::State& state, const Scene& s) {
  tapforge::TemplateList list = any_of_list(s);
  for (auto _ : state) {
    Screen screen(s.frame);
    size_t hit = list.size();
    for (size_t i = 0; i < list.size() && hit == list.size(); ++i) {
      if (tapforge::find_template(screen, *list[i])) hit = i;
    }
    if (hit != 3) state.SkipWithError("sequential search missed");
    benchmark::DoNotOptimize(hit);
  }
}

void miss(benchmark::State& state, const Scene& s) {
  for (auto _ : state) {
    Screen screen(s.frame);
    auto m = tapforge::find_template(screen, s.absent[0]);
    if (m) state.SkipWithError("absent template reported");
    benchmark::DoNotOptimize(m);
  }
}

// Keeps each run's time per iteration for the ratios.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  tapforge::set_log_console(false);
  tapforge::testing::TempDir dir;
  tapforge::Settings::figdirs = {dir.path()};
  const cv::Size devices[] = {{960, 540}, {1920, 1080}};
  std::vector<std::string> labels;
  static std::map<std::string, Scene> scenes;
  for (cv::Size d : devices) {
    std::string label = std::to_string(d.width) + "x" + std::to_string(d.height);
    labels.push_back(label);
    scenes[label] = make_scene(dir.path(), d);
    const Scene& s = scenes[label];
    benchmark::RegisterBenchmark(("exists/" + label).c_str(), exists, s)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("full-frame/" + label).c_str(), full_frame, s)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("any-of/" + label).c_str(), any_of, s)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("one-by-one/" + label).c_str(), one_by_one, s)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("miss/" + label).c_str(), miss, s)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const std::string& a, const std::string& b, const std::string& label) {
    auto ia = reporter.times.find(a + "/" + label), ib = reporter.times.find(b + "/" + label);
    if (ia == reporter.times.end() || ib == reporter.times.end() || ib->second <= 0) return;
    std::printf("ratio %s/%s at %s: %.1fx\n", a.c_str(), b.c_str(), label.c_str(), ia->second / ib->second);
  };
  for (const auto& label : labels) {
    ratio("full-frame", "exists", label);
    ratio("any-of", "exists", label);
    ratio("one-by-one", "exists", label);
    ratio("full-frame", "miss", label);
  }
  benchmark::Shutdown();
  return 0;
}
