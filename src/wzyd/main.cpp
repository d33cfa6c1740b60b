// kelvane-wzyd: the companion app's daily tasks on the devices of a
// configuration, one process per device, without the game.
#include <malloc.h>

#include "adb/adb_backend.h"
#include "clock.h"
#include "sim_backend.h"
#include "wda/wda_backend.h"
#include "wzyd_program.h"

int main(int argc, char** argv) {
  // Frames are large and short-lived: given maps of their own, they go back to
  // the system when freed, so that a run of days keeps its resident memory flat.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // On a clock shared by a run, this process takes part from its first step.
  tapforge::clock();
  tapforge::register_adb_backend();
  tapforge::register_wda_backend();
  kelvane::sim::register_sim_backend();
  return kelvane::wzyd_program({argv + 1, argv + argc});
}
