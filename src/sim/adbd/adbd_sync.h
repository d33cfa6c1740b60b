// The sync: service of the simulated device (adb push and pull, protocol
// v1): STAT, LIST, SEND, RECV and QUIT over the device's in-memory store.
// A malformed request ends the service with FAIL; nothing reaches the host's
// files.
#pragma once

#include "adbd_server.h"

namespace kelvane::sim {

void serve_sync(AdbdStream& stream, DeviceShell& shell);

}  // namespace kelvane::sim
