// kelvane-tiyanfu: updates the game's test-server client on the devices of a
// configuration, one process per device, without the game.
#include "program_start.h"
#include "sim_backend.h"
#include "tiyanfu_program.h"

int main(int argc, char** argv) {
  // On a clock shared by a run, this process takes part from its first step.
  tapforge::start_program();
  kelvane::sim::register_sim_backend();
  return kelvane::tiyanfu_program({argv + 1, argv + argc});
}
