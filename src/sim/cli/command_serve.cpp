// kelvane-sim serve --scenario FILE [--port N] [--resolution WxH] [--trace FILE]:
// the scenario's simulated device on the adbd wire protocol, on 127.0.0.1,
// until the process is ended (SIGINT, SIGTERM, SIGHUP). It prints
// "listening on 127.0.0.1:PORT" so that a caller can adb connect to it.
// With --wda the device is an iPhone behind a WebDriverAgent server instead,
// its MJPEG stream on --mjpeg-port, printed as "mjpeg on 127.0.0.1:PORT".
// On a step clock (TAPFORGE_TIME_MODE=step) the device follows the run's
// time without taking part in it: a node waiting for an answer holds the
// time still.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "adbd_server.h"
#include "clock.h"
#include "step_clock.h"
#include "scenario.h"
#include "simulator.h"
#include "wda_server.h"

namespace kelvane::sim {

namespace {

bool parse_resolution(const std::string& text, cv::Size* out) {
  size_t x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= text.size() || x > 5 || text.size() - x - 1 > 5) return false;
  std::string w = text.substr(0, x), h = text.substr(x + 1);
  if (w.find_first_not_of("0123456789") != std::string::npos || h.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out->width = std::stoi(w);
  out->height = std::stoi(h);
  return out->width >= 16 && out->height >= 16 && out->width <= 8192 && out->height <= 8192;
}

struct ServeOptions {
  std::string scenario, resolution, trace, board, device, requests;
  int port = 0, mjpeg_port = 0;
  bool wda = false;
};

int serve(const ServeOptions& o) {
  std::string error;
  // A peer of a step-clock run reads the run's time and never holds it up.
  const char* mode = std::getenv("TAPFORGE_TIME_MODE");
  const char* shared = std::getenv("TAPFORGE_TIME_SHARED");
  if (mode && std::string(mode) == "step" && shared && *shared) {
    auto watch = tapforge::StepClock::Watch(shared, &error);
    if (!watch) {
      std::cerr << error << "\n";
      return 2;
    }
    tapforge::set_clock(std::move(watch));
  }
  const std::string& scenario_file = o.scenario;
  const std::string& resolution = o.resolution;
  const std::string& trace = o.trace;
  auto scenario = load_scenario(scenario_file, &error);
  if (!scenario) {
    std::cerr << error << "\n";
    return 2;
  }
  if (!resolution.empty() && !parse_resolution(resolution, &scenario->device.resolution)) {
    std::cerr << "--resolution must be WxH, e.g. 960x540, not " << resolution << "\n";
    return 2;
  }
  if (o.wda && scenario->device.type != "ios") {
    std::cerr << scenario_file << ": serve --wda needs device.type: ios\n";
    return 2;
  }
  std::shared_ptr<Simulator> sim = Simulator::Create(std::move(*scenario), trace, &error);
  if (!sim) {
    std::cerr << error << "\n";
    return 2;
  }
  if (!o.board.empty()) sim->attach_board(o.board, o.device.empty() ? "device" : o.device);

  // Block the ending signals before the server's threads start, so that
  // they all reach this thread and the server is shut down in order.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  if (o.wda) {
    WdaServerOptions options;
    options.port = o.port;
    options.mjpeg_port = o.mjpeg_port;
    options.requests = o.requests;
    auto server = WdaServer::Start(sim, options, &error);
    if (!server) {
      std::cerr << error << "\n";
      return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", server->port());
    if (server->mjpeg_port() > 0) std::printf("mjpeg on 127.0.0.1:%d\n", server->mjpeg_port());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&ending, &sig);
    return 0;
  }
  auto server = AdbdServer::Start(sim, o.port, &error);
  if (!server) {
    std::cerr << error << "\n";
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", server->port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&ending, &sig);
  server.reset();
  return 0;
}

}  // namespace

void add_serve_command(CLI::App& app, int* exit_code) {
  auto* cmd = app.add_subcommand(
      "serve", "Serve a scenario's simulated device on the adbd wire protocol, or as WebDriverAgent (127.0.0.1)");
  auto o = std::make_shared<ServeOptions>();
  cmd->add_option("--scenario", o->scenario, "Scenario file (YAML)")->required();
  cmd->add_option("--port", o->port, "Port on 127.0.0.1; 0 (the default) takes a free one")->check(CLI::Range(0, 65535));
  cmd->add_option("--resolution", o->resolution, "WxH as the screen shows it; the scenario's by default");
  cmd->add_option("--trace", o->trace, "Trace file (JSON lines)");
  cmd->add_flag("--wda", o->wda, "An iPhone behind a WebDriverAgent server (device.type: ios)");
  cmd->add_option("--mjpeg-port", o->mjpeg_port, "--wda: the MJPEG stream's port; 0 (the default) takes a free one, -1 none")
      ->check(CLI::Range(-1, 65535));
  cmd->add_option("--requests", o->requests, "--wda: every request appended to this file (JSON lines)");
  cmd->add_option("--board", o->board, "The folder of a signal board shared with other devices");
  cmd->add_option("--device", o->device, "This device's name on the board (default device)");
  cmd->callback([=] { *exit_code = serve(*o); });
}

}  // namespace kelvane::sim
