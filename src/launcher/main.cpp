// kelvane: plays the game on the devices of a configuration, one process per device.
#include <malloc.h>

#include "adb/adb_backend.h"
#include "clock.h"
#include "launcher.h"
#include "sim_backend.h"
#ifdef KELVANE_WITH_WZYD
#include "wzyd_program.h"
#endif
#include "wda/wda_backend.h"
#ifdef KELVANE_WITH_TIYANFU
#include "tiyanfu_program.h"
#endif

int main(int argc, char** argv) {
  // Frames are large and short-lived: given maps of their own, they go back to
  // the system when freed, so that a run of days keeps its resident memory flat.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // On a clock shared by a run, this process takes part from its first step.
  tapforge::clock();
  // Backends first: a node process needs them before it builds its device.
  tapforge::register_adb_backend();
  tapforge::register_wda_backend();
  kelvane::sim::register_sim_backend();
#ifdef KELVANE_WITH_WZYD
  kelvane::register_companion_run();
#endif
#ifdef KELVANE_WITH_TIYANFU
  kelvane::register_test_server_run();
#endif
  return kelvane::launcher_main(argc, argv);
}
