// `kelvane-sim serve --scenario FILE [--port N] [--resolution WxH]
// [--trace FILE]`: the scenario's simulated device on the adbd wire protocol,
// on 127.0.0.1, until the process is ended. It prints the port it listens
// on, so that a caller can `adb connect 127.0.0.1:PORT`.
#include "tool_serve.h"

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

}  // namespace

int serve_tool(int argc, char** argv) {
  CLI::App app{"Serves a scenario's simulated device on the adbd wire protocol (127.0.0.1 only)", "kelvane-sim serve"};
  std::string scenario_file, resolution, trace;
  int port = 0;
  app.add_option("--scenario", scenario_file, "scenario YAML")->required();
  app.add_option("--port", port, "port on 127.0.0.1 (0: a free one)")->check(CLI::Range(0, 65535));
  app.add_option("--resolution", resolution, "screen size WxH as the screen shows it");
  app.add_option("--trace", trace, "trace file (JSON lines)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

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

}  // namespace kelvane::sim
