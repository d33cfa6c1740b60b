// kelvane-sim demo: kelvane, one node, against the built-in simulated game:
// from a closed game through login to the lobby, on the scaled clock, until
// its daily window closes and it ends by itself. --fast runs it on the step
// clock instead: as fast as the machine goes, the same every time. The node's log shows on the
// console as it comes; exits 0 when the run went as the demo case expects.
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "e2e_case.h"
#include "e2e_run.h"

namespace kelvane::sim {

// What a newcomer should know before the log scrolls by.
const char* const kDemoNotice =
    "demo: the simulated game shows only some of the game's screens, so kelvane lacks many template images;\n"
    "demo: the ERROR lines of the update and the login (missing images, a screen not recognised) are kelvane\n"
    "demo: handling that, not faults. The demo ends by itself in about half a minute.";

void add_demo_command(CLI::App& app, int* exit_code) {
  auto* cmd = app.add_subcommand("demo", "Run kelvane against the built-in simulated game (about half a minute)");
  auto file = std::make_shared<std::string>(KELVANE_DEMO_CASE);
  auto options = std::make_shared<E2eRunOptions>();
  auto team = std::make_shared<bool>(false);
  cmd->add_option("--case", *file, "The demo case (default: the built-in one)");
  cmd->add_flag("--team", *team, "Two nodes in team mode (the built-in team case)");
  auto fast = std::make_shared<bool>(false);
  cmd->add_flag("--fast", *fast, "Time passes only while every process waits: as fast as the machine goes");
  cmd->add_option("--workdir", options->workdir,
                  "Run in this folder (kept), so that kelvane-status DIR/case.config.yaml can watch it");
  cmd->add_option("--kelvane", options->kelvane, "The kelvane program (default: beside this tool)");
  cmd->add_flag("--keep", options->keep, "Keep the working folder");
  cmd->callback([=] {
    if (*team && *file == KELVANE_DEMO_CASE) *file = KELVANE_DEMO_TEAM_CASE;
    if (!options->workdir.empty()) options->keep = true;
    if (options->kelvane.empty()) options->kelvane = kelvane_beside_me();
    // kelvane starts in the demo's working folder: a relative path would name nothing there.
    options->kelvane = std::filesystem::absolute(options->kelvane).string();
    options->echo = true;
    std::string error;
    auto c = parse_case(*file, &error);
    if (!c) {
      std::fprintf(stderr, "%s\n", error.c_str());
      *exit_code = 1;
      return;
    }
    if (*fast) c->step = true;
    const std::string pace = c->step ? "time passing only while every process waits"
                                     : "time x" + fmt::format("{:g}", c->scale);
    std::printf("demo: %s on a simulated device, %d node(s), %s, from %s\n", options->kelvane.c_str(), c->nodes,
                pace.c_str(), c->start.c_str());
    std::printf("%s\n", kDemoNotice);
    std::fflush(stdout);
    std::vector<std::string> unmet;
    const bool ok = run_case(*c, *options, &unmet);
    for (const auto& u : unmet) std::printf("demo: %s\n", u.c_str());
    std::printf("demo: %s\n", ok ? (*team ? "two nodes logged in, played battle cycles as a team and ended by themselves"
                                            : "logged in, played battle cycles room to room and ended by itself") : "FAILED");
    *exit_code = ok ? 0 : 1;
  });
}

}  // namespace kelvane::sim
