// Screenshots and taps through the adb server: the socket client against a
// spawned adb command (exec-out screencap -p, decoded; shell input tap), on
// the simulated device served on a loopback port. A private adb server (own
// port and HOME) is started for the run and ended after it. After the
// benchmarks, touches per second by each touch method (input, sendevent, the
// event stream), one line each, and their ratio stream/input, measured in the
// same run. The simulated device starts no Java for `input`: a real device
// adds 100 to 1000 ms to each such touch, which is not measured here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "adb/adb_backend.h"
#include "adb/run_program.h"
#include "adb_test_support.h"
#include "adbd_server.h"
#include "clock.h"
#include "log.h"

namespace {

using kelvane::sim::AdbdServer;
using kelvane::sim::Simulator;
using tapforge::AdbBackend;

struct Device {
  std::shared_ptr<Simulator> sim;
  std::unique_ptr<AdbdServer> server;
  std::unique_ptr<AdbBackend> backend;
  std::string serial;
};

kelvane::sim::testing::PrivateAdbServer g_adb;
std::map<int, Device> g_devices;  // by screen width

Device* device(int width) {
  auto it = g_devices.find(width);
  if (it != g_devices.end()) return &it->second;
  std::string error;
  auto scenario = kelvane::sim::parse_scenario(kelvane::sim::testing::kTwoScreenGame, "bench.yaml", &error);
  if (!scenario) return nullptr;
  scenario->device.resolution = {width, width * 9 / 16};
  Device d;
  d.sim = Simulator::Create(std::move(*scenario), "", &error);
  d.server = AdbdServer::Start(d.sim, 0, &error);
  if (!d.sim || !d.server) return nullptr;
  d.serial = "127.0.0.1:" + std::to_string(d.server->port());
  d.backend = std::make_unique<AdbBackend>(*tapforge::parse_adb_link("Android:///" + d.serial, &error));
  if (!d.backend->connect()) return nullptr;
  d.sim->start_app("com.tencent.tmgp.sgame");
  return &g_devices.emplace(width, std::move(d)).first->second;
}

tapforge::ProgramResult adb(const std::string& serial, std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", serial});
  return g_adb.adb(std::move(args));
}

void BM_RawCaptureSocket(benchmark::State& state) {
  Device* d = device(static_cast<int>(state.range(0)));
  if (!d) return state.SkipWithError("no device");
  for (auto _ : state) {
    auto frame = d->backend->capture(AdbBackend::Capture::kRaw);
    if (!frame) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(frame->data);
  }
}

void BM_PngCaptureSocket(benchmark::State& state) {
  Device* d = device(static_cast<int>(state.range(0)));
  if (!d) return state.SkipWithError("no device");
  for (auto _ : state) {
    auto frame = d->backend->capture(AdbBackend::Capture::kPng);
    if (!frame) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(frame->data);
  }
}

void BM_PngCaptureSpawnedAdb(benchmark::State& state) {
  Device* d = device(static_cast<int>(state.range(0)));
  if (!d) return state.SkipWithError("no device");
  for (auto _ : state) {
    auto r = adb(d->serial, {"exec-out", "screencap", "-p"});
    cv::Mat frame = cv::imdecode(std::vector<uchar>(r.output.begin(), r.output.end()), cv::IMREAD_COLOR);
    if (frame.empty()) return state.SkipWithError("no PNG");
    benchmark::DoNotOptimize(frame.data);
  }
}

void BM_TapSocket(benchmark::State& state) {
  Device* d = device(960);
  if (!d) return state.SkipWithError("no device");
  for (auto _ : state)
    if (!d->backend->tap(10, 10, 0)) return state.SkipWithError("tap failed");
}

void BM_TapSpawnedAdb(benchmark::State& state) {
  Device* d = device(960);
  if (!d) return state.SkipWithError("no device");
  for (auto _ : state)
    if (!adb(d->serial, {"shell", "input", "tap", "10", "10"}).ok()) return state.SkipWithError("tap failed");
}

BENCHMARK(BM_RawCaptureSocket)->Arg(960)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngCaptureSocket)->Arg(960)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngCaptureSpawnedAdb)->Arg(960)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapSocket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapSpawnedAdb)->Unit(benchmark::kMillisecond);

// Touches per second by one method: taps for about `seconds` of real time,
// each one landed (the device's trace counts them); 0 when the method cannot
// be had.
double touches_per_second(tapforge::TouchMethod method, double seconds) {
  std::string error;
  auto scenario = kelvane::sim::parse_scenario(kelvane::sim::testing::kTwoScreenGame, "bench.yaml", &error);
  if (!scenario) return 0;
  auto sim = std::shared_ptr<Simulator>(Simulator::Create(std::move(*scenario), "", &error));
  if (!sim) return 0;
  auto server = AdbdServer::Start(sim, 0, &error);
  if (!server) return 0;
  const std::string serial = "127.0.0.1:" + std::to_string(server->port());
  tapforge::AdbOptions options;
  options.touch_method = method;
  AdbBackend backend(*tapforge::parse_adb_link("Android:///" + serial, &error), options);
  double rate = 0;
  if (backend.connect() && backend.touch_method() == method) {
    auto& panel = server->shell().touchscreen();
    const long before = panel.reports();
    long taps = 0;
    const double start = tapforge::real_now();
    while (tapforge::real_now() - start < seconds)
      for (int i = 0; i < 50; ++i, ++taps)
        if (!backend.tap(10 + i, 10, 0)) return 0;
    // Each touch has landed when its call returns: the count checks that all did.
    const long want = method == tapforge::TouchMethod::kInput ? 0 : before + 2 * taps;
    while (panel.reports() < want && tapforge::real_now() - start < seconds + 30) tapforge::real_sleep(0.001);
    rate = panel.reports() < want ? 0 : taps / (tapforge::real_now() - start);
  }
  g_adb.adb({"disconnect", serial});
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tapforge::set_log_console(false);
  if (!g_adb.start()) {
    std::fprintf(stderr, "no private adb server could be started (is adb installed?)\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using tapforge::TouchMethod;
  const double input = touches_per_second(TouchMethod::kInput, 2);
  const double sendevent = touches_per_second(TouchMethod::kSendevent, 2);
  const double stream = touches_per_second(TouchMethod::kStream, 2);
  std::printf("touches per second through input: %.0f\n", input);
  std::printf("touches per second through sendevent: %.0f\n", sendevent);
  std::printf("touches per second through the stream: %.0f\n", stream);
  std::printf("touch ratio stream/input: %.1f\n", input > 0 ? stream / input : 0.0);
  for (auto& [w, d] : g_devices) g_adb.adb({"disconnect", d.serial});
  g_devices.clear();
  g_adb.stop();
  return 0;
}
