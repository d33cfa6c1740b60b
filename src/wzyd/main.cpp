// kelvane-wzyd: the companion app's daily tasks on the devices of a
// configuration, one process per device, without the game.
#include "program_start.h"
#include "sim_backend.h"
#include "wzyd_program.h"

int main(int argc, char** argv) {
  // On a clock shared by a run, this process takes part from its first step.
  tapforge::start_program();
  kelvane::sim::register_sim_backend();
  return kelvane::wzyd_program({argv + 1, argv + argc});
}
