// kelvane-sim serve --scenario FILE [--port N] [--resolution WxH] [--trace FILE]:
// the scenario's simulated device on the adbd wire protocol, on 127.0.0.1,
// until the process is ended (SIGINT, SIGTERM, SIGHUP). It prints
// "listening on 127.0.0.1:PORT" so that a caller can adb connect to it.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "adbd_server.h"
#include "scenario.h"
#include "simulator.h"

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

int serve(const std::string& scenario_file, int port, const std::string& resolution, const std::string& trace) {
  std::string error;
  auto scenario = load_scenario(scenario_file, &error);
  if (!scenario) {
    std::cerr << error << "\n";
    return 2;
  }
  if (!resolution.empty() && !parse_resolution(resolution, &scenario->device.resolution)) {
    std::cerr << "--resolution must be WxH, e.g. 960x540, not " << resolution << "\n";
    return 2;
  }
  std::shared_ptr<Simulator> sim = Simulator::Create(std::move(*scenario), trace, &error);
  if (!sim) {
    std::cerr << error << "\n";
    return 2;
  }

  // Block the ending signals before the server's threads start, so that
  // they all reach this thread and the server is shut down in order.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  auto server = AdbdServer::Start(sim, port, &error);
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
  auto* cmd = app.add_subcommand("serve", "Serve a scenario's simulated device on the adbd wire protocol (127.0.0.1)");
  struct Options {
    std::string scenario, resolution, trace;
    int port = 0;
  };
  auto o = std::make_shared<Options>();
  cmd->add_option("--scenario", o->scenario, "Scenario file (YAML)")->required();
  cmd->add_option("--port", o->port, "Port on 127.0.0.1; 0 (the default) takes a free one")->check(CLI::Range(0, 65535));
  cmd->add_option("--resolution", o->resolution, "WxH as the screen shows it; the scenario's by default");
  cmd->add_option("--trace", o->trace, "Trace file (JSON lines)");
  cmd->callback([=] { *exit_code = serve(o->scenario, o->port, o->resolution, o->trace); });
}

}  // namespace kelvane::sim
