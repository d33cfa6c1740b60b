// The operations of the subsystems that this build does not hold yet. Each
// gives the answer that means "nothing happened" under its contract, chosen so
// that a caller neither waits nor retries for ever, and says once per process
// that it is unavailable. A subsystem that lands moves its operations from
// here into the file its heading in vexa_task.h names.
#include <fmt/format.h>

#include <set>
#include <string>

#include "clock.h"
#include "log.h"
#include "vexa_task.h"

namespace kelvane {

namespace {

void unavailable(const char* op) {
  static std::set<std::string> told;
  if (told.insert(op).second) tapforge::TimeECHO(fmt::format("{}: 本版本暂不提供此功能", op));
}

}  // namespace

// Battle cycle: no battle end and no entertainment modes.
// Until rooms exist the cycle goes as far as room entry begins, the lobby
// (so a crashed game is logged in again), and waits a minute, so the main
// loop does not spin.
void vexa_task::进行对战循环() {
  unavailable(__func__);
  if (check_run_status() && !判断大厅中()) 进入大厅();
  tapforge::sleep(60);
}
bool vexa_task::结束人机匹配() { unavailable(__func__); return false; }
bool vexa_task::结束人机匹配_模拟战() { unavailable(__func__); return false; }
bool vexa_task::单人进入对战房间_火焰山(int) { unavailable(__func__); return false; }
bool vexa_task::单人进入对战房间_梦境大乱斗(int) { unavailable(__func__); return false; }
bool vexa_task::单人进入对战房间_模拟战(int) { unavailable(__func__); return false; }
bool vexa_task::开始1v1对局(int) { unavailable(__func__); return false; }

}  // namespace kelvane
