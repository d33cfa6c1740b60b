// kelvane: plays the game on the devices of a configuration, one process per device.
#include "adb/adb_backend.h"
#include "launcher.h"
#include "sim_backend.h"

int main(int argc, char** argv) {
  // Backends first: a node process needs them before it builds its device.
  tapforge::register_adb_backend();
  kelvane::sim::register_sim_backend();
  return kelvane::launcher_main(argc, argv);
}
