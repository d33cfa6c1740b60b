// kelvane: plays the game on the devices of a configuration, one process per device.
#include "launcher.h"
#include "program_start.h"
#include "sim_backend.h"
#ifdef KELVANE_WITH_WZYD
#include "wzyd_program.h"
#endif
#ifdef KELVANE_WITH_TIYANFU
#include "tiyanfu_program.h"
#endif

int main(int argc, char** argv) {
  // On a clock shared by a run, this process takes part from its first step;
  // backends first: a node process needs them before it builds its device.
  tapforge::start_program();
  kelvane::sim::register_sim_backend();
#ifdef KELVANE_WITH_WZYD
  kelvane::register_companion_run();
#endif
#ifdef KELVANE_WITH_TIYANFU
  kelvane::register_test_server_run();
#endif
  return kelvane::launcher_main(argc, argv);
}
