// kelvane-sim: tools around the simulated game. Each subcommand lives in its
// own file, command_<name>.cpp, which defines add_<name>_command; adding one
// is that file and one line in the list below.
#include <CLI/CLI.hpp>

#define KELVANE_SIM_COMMANDS(X) \
  X(templates)                  \
  X(render)                     \
  X(serve)                      \
  X(check)                      \
  X(demo)

namespace kelvane::sim {
// Adds the subcommand; its callback sets *exit_code.
#define KELVANE_SIM_DECLARE(name) void add_##name##_command(CLI::App& app, int* exit_code);
KELVANE_SIM_COMMANDS(KELVANE_SIM_DECLARE)
#undef KELVANE_SIM_DECLARE
}  // namespace kelvane::sim

int main(int argc, char** argv) {
  CLI::App app{"kelvane-sim: the simulated game and device"};
  app.require_subcommand(1);
  int exit_code = 0;
#define KELVANE_SIM_ADD(name) kelvane::sim::add_##name##_command(app, &exit_code);
  KELVANE_SIM_COMMANDS(KELVANE_SIM_ADD)
#undef KELVANE_SIM_ADD
  CLI11_PARSE(app, argc, argv);
  return exit_code;
}
