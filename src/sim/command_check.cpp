// kelvane-sim check CASE.yaml...: runs whole-program cases against kelvane
// and prints each unmet expectation; exits 0 only when every case passed.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "e2e_case.h"
#include "e2e_run.h"

namespace kelvane::sim {

void add_check_command(CLI::App& app, int* exit_code) {
  auto* cmd = app.add_subcommand("check", "Run whole-program cases (YAML) against kelvane");
  auto cases = std::make_shared<std::vector<std::string>>();
  auto options = std::make_shared<E2eRunOptions>();
  cmd->add_option("cases", *cases, "Case files")->required();
  cmd->add_option("--kelvane", options->kelvane, "The kelvane program (default: beside this tool)");
  cmd->add_flag("--keep", options->keep, "Keep the working folder of each case");
  cmd->add_option("--workdir", options->workdir,
                  "Run the case in this folder (made if missing, kept afterwards) rather than a fresh one");
  cmd->callback([=] {
    if (options->kelvane.empty()) options->kelvane = kelvane_beside_me();
    // A folder the caller named is never removed.
    if (!options->workdir.empty()) options->keep = true;
    // kelvane starts in each case's working folder: a path relative to here
    // would name nothing there.
    options->kelvane = std::filesystem::absolute(options->kelvane).string();
    int failed = 0;
    for (const auto& file : *cases) {
      std::string error;
      auto c = parse_case(file, &error);
      if (!c) {
        std::fprintf(stderr, "%s\n", error.c_str());
        ++failed;
        continue;
      }
      std::vector<std::string> unmet;
      bool ok = run_case(*c, *options, &unmet);
      for (const auto& u : unmet) std::printf("%s: %s\n", file.c_str(), u.c_str());
      std::printf("%s: %s\n", file.c_str(), ok ? "passed" : "FAILED");
      if (!ok) ++failed;
    }
    *exit_code = failed == 0 ? 0 : 1;
  });
}

}  // namespace kelvane::sim
