// kelvane: plays the game on the devices of a configuration, one process per device.
#include "adb/adb_backend.h"
#include "clock.h"
#include "launcher.h"
#include "sim_backend.h"
#include "wda/wda_backend.h"

int main(int argc, char** argv) {
  // On a clock shared by a run, this process takes part from its first step.
  tapforge::clock();
  // Backends first: a node process needs them before it builds its device.
  tapforge::register_adb_backend();
  tapforge::register_wda_backend();
  kelvane::sim::register_sim_backend();
  return kelvane::launcher_main(argc, argv);
}
