// Faults a whole-program test asks a process for through its environment,
// at points of the toolkit that no device wrapper reaches. Without the
// variable nothing happens.
//
//   TAPFORGE_FAULT_BEFORE_RENAME=NAME[:N]
//     the N-th (default the first) atomic write of a file named NAME in this
//     process dies (SIGKILL) once its temp file is written and flushed,
//     before the rename: what a power cut or a kill there leaves behind.
#pragma once

#include <string>

namespace tapforge {

// Called by write_file_atomic between the flush and the rename of `path`.
void fault_point_before_rename(const std::string& path);

}  // namespace tapforge
