// A program of its own on one task class, beside kelvane (the companion-app
// runner, the test-server updater): `PROGRAM CONFIG.yaml`.
//
// The configuration is the first argument (none: the defaults); a named file
// that does not exist is said in one line and ends the program with status 2
// before anything is built. The task manager then runs `method` once per node
// without its start-up clean: such a program meets no other node, and a game
// run may share its tmpdir, whose stop and sync files it must not delete.
// Exit status: 0 after a normal end, 130 after Ctrl-C, 4 when no node reached
// its device, 1 when a node failed or the configuration was refused.
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace tapforge {

constexpr int kStandaloneNoConfig = 2;
constexpr int kStandaloneInterrupted = 130;

// `args` are the command-line words without the program name. In a node
// process that a task manager started, runs that node instead.
int standalone_main(const std::vector<std::string>& args, const TaskFactory& factory, const std::string& method);

}  // namespace tapforge
