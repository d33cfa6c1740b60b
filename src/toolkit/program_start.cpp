#include "program_start.h"

#include <malloc.h>

#include "adb/adb_backend.h"
#include "clock.h"
#include "wda/wda_backend.h"

namespace tapforge {

void register_device_backends() {
  register_adb_backend();
  register_wda_backend();
}

void start_program() {
  // Frames are large and short-lived: given maps of their own, they go back to
  // the system when freed, so that a run of days keeps its resident memory flat.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  clock();
  register_device_backends();
}

}  // namespace tapforge
