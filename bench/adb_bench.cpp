// Screenshots and taps through the adb server: the socket client against a
// spawned adb command (exec-out screencap -p, decoded; shell input tap), on
// the simulated device served on a loopback port. A private adb server (own
// port and HOME) is started for the run and ended after it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "adb/adb_backend.h"
#include "adb/run_program.h"
#include "adbd_server.h"
#include "log.h"
#include "test_support.h"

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

int g_port = 0;
std::map<int, Device> g_devices;  // by screen width

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

Device* device(int width) {
  auto it = g_devices.find(width);
  if (it != g_devices.end()) return &it->second;
  std::string error;
  auto scenario = kelvane::sim::parse_scenario(
      "apps: {com.tencent.tmgp.sgame: {start: A}}\n"
      "screens: {A: {app: com.tencent.tmgp.sgame, show: [{image: tpl1692947242096.png, at: [0, 0]}]}}\n",
      "bench.yaml", &error);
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
  args.insert(args.begin(), {"adb", "-P", std::to_string(g_port), "-s", serial});
  return tapforge::run_program(args, 30, 64u << 20);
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tapforge::set_log_console(false);
  tapforge::testing::TempDir home;
  g_port = free_port();
  setenv("HOME", home.path().c_str(), 1);
  setenv("TMPDIR", home.path().c_str(), 1);
  setenv("ANDROID_ADB_SERVER_PORT", std::to_string(g_port).c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (auto& [w, d] : g_devices) tapforge::run_program({"adb", "-P", std::to_string(g_port), "disconnect", d.serial}, 10);
  g_devices.clear();
  // Ends the private server of this run only.
  tapforge::run_program({"adb", "-P", std::to_string(g_port), "kill-server"}, 20);
  return 0;
}
