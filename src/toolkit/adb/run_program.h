// Runs a program from an argument vector, never through a shell, with a time
// limit, and captures what it prints (stdout and stderr together).
//
// The limit is real time (it bounds an outside program, not a wait of the
// game). The program runs in a process group of its own; one still running
// at the limit is killed with every process of that group. Daemons that keep
// the output pipe open (adb start-server) do not hold the call: it ends when
// the program itself exits.
#pragma once

#include <string>
#include <vector>

namespace tapforge {

struct ProgramResult {
  bool started = false;    // the program could be run at all
  bool timed_out = false;  // killed at the time limit
  int exit_code = -1;      // its exit status; -1 when killed by a signal
  std::string output;      // stdout and stderr, at most max_output bytes
  std::string error;       // why it could not run or did not finish

  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// argv[0] is a path, or a bare name searched in PATH.
ProgramResult run_program(const std::vector<std::string>& argv, double time_limit,
                          size_t max_output = 1 << 20);

}  // namespace tapforge
