// kelvane-wzyd: the companion app's daily tasks on the devices of a
// configuration, one process per device, without the game.
#include "adb/adb_backend.h"
#include "clock.h"
#include "sim_backend.h"
#include "wda/wda_backend.h"
#include "wzyd_program.h"

int main(int argc, char** argv) {
  // On a clock shared by a run, this process takes part from its first step.
  tapforge::clock();
  tapforge::register_adb_backend();
  tapforge::register_wda_backend();
  kelvane::sim::register_sim_backend();
  return kelvane::wzyd_program({argv + 1, argv + argc});
}
