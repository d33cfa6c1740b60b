// The operations of the subsystems that this build does not hold yet. Each
// gives the answer that means "nothing happened" under its contract, chosen so
// that a caller neither waits nor retries for ever, and says once per process
// that it is unavailable. A subsystem that lands moves its operations from
// here into the file its heading in vexa_task.h names.
#include <fmt/format.h>

#include <set>
#include <string>

#include "log.h"
#include "vexa_task.h"

namespace kelvane {

namespace {

void unavailable(const char* op) {
  static std::set<std::string> told;
  if (told.insert(op).second) tapforge::TimeECHO(fmt::format("{}: 本版本暂不提供此功能", op));
}

}  // namespace

// Entertainment-mode and 1v1 room entry: not in this build.
bool vexa_task::开始1v1对局(int) { unavailable(__func__); return false; }

}  // namespace kelvane
