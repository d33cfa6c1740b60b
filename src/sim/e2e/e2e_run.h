// Runs a whole-program case: a fresh working folder and private tmpdir, the
// scenarios' template images first in figdirs, a configuration with one Sim:
// link per node, the case's files, the clock shared with kelvane (scaled, or
// a step clock whose state file lies in the working folder), a
// private HOME and adb server port; then kelvane and the case's actions on
// the virtual timeline, until kelvane ends or the timeout passes.
#pragma once

#include <string>
#include <vector>

#include "e2e_case.h"

namespace kelvane::sim {

struct E2eRunOptions {
  std::string kelvane;   // the program under test
  std::string workdir;   // empty: a fresh folder under the system temp folder
  bool keep = false;     // keep the working folder afterwards
  bool echo = false;     // copy kelvane's console output to ours as it comes
  std::string sim_tool;  // kelvane-sim, which serves wire devices; empty: this program
};

// A new working folder for a case under the system temp folder; empty when
// none can be made.
std::string fresh_case_dir();

// The running program's path.
std::string self_program();

// The kelvane program built beside the running tool, or in the build tree's
// launcher folder next to it.
std::string kelvane_beside_me();

// The program a case runs: kelvane itself when `program` is empty, else the
// program of that name beside kelvane, or, in the build tree, in the folder
// that builds it next to kelvane's. Empty when no such program is there.
std::string case_program_path(const std::string& kelvane, const std::string& program);

// What a run leaves to its caller beside the verdict.
struct E2eRunFacts {
  std::string workdir;       // where it ran (removed afterwards unless kept)
  std::vector<int> pids;     // every process that took part (step mode), facts of the real world
  std::vector<int> ports;    // the ports its wire devices were served on (and their adb server's)
  std::vector<std::string> figures;  // memory, CPU, logs and files of the run, one line each
};

// Runs the case and judges it; prints each unmet expectation. True when all are met.
bool run_case(const E2eCase& c, const E2eRunOptions& options, std::vector<std::string>* unmet,
              E2eRunFacts* facts = nullptr);

}  // namespace kelvane::sim
