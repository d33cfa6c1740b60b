// The companion runner's two ways in: the reward scheduler's external run (a
// fresh runner per call: run, then the app closed) and the standalone program
// kelvane-wzyd (one pass, then the day loop or the end).
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace kelvane {

// Registers the companion run with the reward scheduler (external_runs.h).
void register_companion_run();

// What one node of kelvane-wzyd runs: a runner, one pass, then the day loop
// when the initialisation file set 内置循环, else its end. Exit status 0.
int wzyd_main();
tapforge::TaskFactory wzyd_factory();

// kelvane-wzyd CONFIG.yaml (standalone.h): `args` without the program name.
int wzyd_program(const std::vector<std::string>& args);

}  // namespace kelvane
