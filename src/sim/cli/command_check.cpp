// kelvane-sim check CASE.yaml...: runs whole-program cases against kelvane
// and prints each unmet expectation; exits 0 only when every case passed.
// --repeat N runs each case N times and fails it, naming the first differing
// line, when the runs' traces or logs differ.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "e2e_case.h"
#include "e2e_repeat.h"
#include "e2e_run.h"
#include "files.h"

namespace kelvane::sim {

namespace {

// Runs the case `times` times; true when every run passed and all wrote the
// same traces and logs (pids masked).
bool run_repeated(const E2eCase& c, const E2eRunOptions& options, int times, std::vector<std::string>* said) {
  std::vector<E2eRunFacts> runs;
  bool ok = true;
  // Every run in the same folder, moved aside after it: what the program
  // derives from its folder (the default tmpdir's name) is then the same.
  const std::string base = fresh_case_dir();
  const std::string here = tapforge::path_join(base, "run");
  for (int i = 0; i < times; ++i) {
    E2eRunOptions o = options;
    o.workdir = here;
    o.keep = true;
    std::vector<std::string> unmet;
    E2eRunFacts facts;
    const bool passed = run_case(c, o, &unmet, &facts);
    for (const auto& u : unmet)
      if (u.rfind("working folder kept", 0) != 0) said->push_back("run " + std::to_string(i + 1) + ": " + u);
    for (const auto& f : facts.figures) said->push_back("run " + std::to_string(i + 1) + ": " + f);
    ok = ok && passed;
    facts.workdir = tapforge::path_join(base, "run." + std::to_string(i + 1));
    std::error_code ec;
    std::filesystem::rename(here, facts.workdir, ec);
    runs.push_back(facts);
  }
  for (const std::string& file : replayed_files(c.nodes)) {
    std::string first;
    tapforge::read_whole_file(tapforge::path_join(runs[0].workdir, file), &first, nullptr, size_t{1} << 30);
    for (size_t i = 1; i < runs.size(); ++i) {
      std::string other;
      tapforge::read_whole_file(tapforge::path_join(runs[i].workdir, file), &other, nullptr, size_t{1} << 30);
      // One folder for all: only the pids tell the runs apart.
      if (auto d = first_difference(first, {runs[0].pids, "", runs[0].ports}, other, {runs[i].pids, "", runs[i].ports})) {
        said->push_back(file + " differs between run 1 and run " + std::to_string(i + 1) + " at line " +
                        std::to_string(d->line) + ":\n  run 1: " + d->first + "\n  run " + std::to_string(i + 1) +
                        ": " + d->other);
        ok = false;
        break;
      }
    }
  }
  if (ok && !options.keep) {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  } else {
    said->push_back("working folders kept: " + base + "/run.1 ... run." + std::to_string(times));
  }
  return ok;
}

}  // namespace

void add_check_command(CLI::App& app, int* exit_code) {
  auto* cmd = app.add_subcommand("check", "Run whole-program cases (YAML) against kelvane");
  auto cases = std::make_shared<std::vector<std::string>>();
  auto options = std::make_shared<E2eRunOptions>();
  cmd->add_option("cases", *cases, "Case files")->required();
  cmd->add_option("--kelvane", options->kelvane, "The kelvane program (default: beside this tool)");
  cmd->add_flag("--keep", options->keep, "Keep the working folder of each case");
  cmd->add_option("--workdir", options->workdir,
                  "Run the case in this folder (made if missing, kept afterwards) rather than a fresh one");
  auto repeat = std::make_shared<int>(1);
  cmd->add_option("--repeat", *repeat, "Run each case N times; fail when the runs' traces or logs differ")
      ->check(CLI::Range(1, 100));
  cmd->callback([=] {
    if (*repeat > 1 && !options->workdir.empty()) {
      std::fprintf(stderr, "--repeat runs each time in a fresh folder: it takes no --workdir\n");
      *exit_code = 2;
      return;
    }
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
      E2eRunFacts facts;
      const bool ok =
          *repeat > 1 ? run_repeated(*c, *options, *repeat, &unmet) : run_case(*c, *options, &unmet, &facts);
      // The figures come first: they hold whether or not the case was met.
      for (const auto& f : facts.figures) std::printf("%s: %s\n", file.c_str(), f.c_str());
      for (const auto& u : unmet) std::printf("%s: %s\n", file.c_str(), u.c_str());
      std::printf("%s: %s\n", file.c_str(), ok ? "passed" : "FAILED");
      if (!ok) ++failed;
    }
    *exit_code = failed == 0 ? 0 : 1;
  });
}

}  // namespace kelvane::sim
