// Screenshots of an iPhone-sized screen (2532x1170 pixels at scale 3)
// through the WebDriverAgent backend, over the simulated server on a
// loopback port: PNG polling of /screenshot against frames of the MJPEG
// stream, each decoded. Beside the ADB figures of adb_bench.
#include <benchmark/benchmark.h>

#include <memory>

#include "log.h"
#include "scenario.h"
#include "simulator.h"
#include "wda/wda_backend.h"
#include "wda/wda_server.h"

namespace {

using kelvane::sim::Simulator;
using kelvane::sim::WdaServer;
using tapforge::WdaBackend;

constexpr const char kPhoneGame[] = R"(
device: {type: ios, resolution: [2532, 1170], scale: 3, physical: true}
apps:
  com.tencent.smoba: {start: 登录}
screens:
  登录:
    app: com.tencent.smoba
    show: [{image: tpl1692947242096.png, at: [0, 0]}, {image: tpl1692951432616.png, at: [0.3, -0.2]}]
)";

struct Phone {
  std::shared_ptr<Simulator> sim;
  std::unique_ptr<WdaServer> server;
  std::unique_ptr<WdaBackend> backend;
};

Phone* phone() {
  static std::unique_ptr<Phone> p = [] {
    auto out = std::make_unique<Phone>();
    std::string error;
    auto scenario = kelvane::sim::parse_scenario(kPhoneGame, "bench.yaml", &error);
    if (!scenario) return std::unique_ptr<Phone>();
    out->sim = Simulator::Create(std::move(*scenario), "", &error);
    if (!out->sim) return std::unique_ptr<Phone>();
    kelvane::sim::WdaServerOptions options;
    out->server = WdaServer::Start(out->sim, options, &error);
    if (!out->server) return std::unique_ptr<Phone>();
    tapforge::WdaOptions o;
    o.mjpeg_port = out->server->mjpeg_port();
    out->backend = std::make_unique<WdaBackend>(tapforge::WdaLink{"127.0.0.1", out->server->port()}, o);
    if (!out->backend->connect()) return std::unique_ptr<Phone>();
    out->sim->start_app("com.tencent.smoba");
    return out;
  }();
  return p.get();
}

void capture(benchmark::State& state, WdaBackend::Capture how) {
  Phone* p = phone();
  if (!p) return state.SkipWithError("no simulated phone");
  for (auto _ : state) {
    auto frame = p->backend->capture(how);
    if (!frame) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(frame->data);
  }
}

void BM_WdaPngPolling2532(benchmark::State& state) { capture(state, WdaBackend::Capture::kPng); }
void BM_WdaMjpegFrame2532(benchmark::State& state) { capture(state, WdaBackend::Capture::kMjpeg); }

BENCHMARK(BM_WdaPngPolling2532)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WdaMjpegFrame2532)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tapforge::set_log_console(false);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
