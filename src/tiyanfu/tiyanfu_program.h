// The test-server updater's two ways in: the reward scheduler's external run
// (a fresh updater per call: one run, then the client closed through its app
// object, the device left to the game) and the standalone program
// kelvane-tiyanfu (one run, then the day loop or the end).
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace kelvane {

// Registers the test-server update with the reward scheduler (external_runs.h).
void register_test_server_run();

// What one node of kelvane-tiyanfu runs: an updater, one run, then the day
// loop when the hook file set 内置循环, else its end. Exit status 0.
int tiyanfu_main();
tapforge::TaskFactory tiyanfu_factory();

// kelvane-tiyanfu CONFIG.yaml (standalone.h): `args` without the program name.
int tiyanfu_program(const std::vector<std::string>& args);

}  // namespace kelvane
