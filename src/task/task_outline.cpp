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

// Rewards: nothing collected; the guard of the gift sequence says stop, and
// the routines whose contract answers true on every path answer true.
void vexa_task::每日礼包(bool, bool) { unavailable(__func__); }
bool vexa_task::王者礼包() { unavailable(__func__); return false; }
bool vexa_task::王者礼包异常处理() { unavailable(__func__); return false; }
void vexa_task::王者礼包_点击继续() { unavailable(__func__); }
bool vexa_task::每日礼包_WZYD() { unavailable(__func__); return false; }
bool vexa_task::体验服更新() { unavailable(__func__); return false; }
bool vexa_task::商城免费礼包(int) { unavailable(__func__); return false; }
bool vexa_task::战队礼包(int) { unavailable(__func__); return true; }
bool vexa_task::活动入口(int) { unavailable(__func__); return true; }
bool vexa_task::祈愿入口(int) { unavailable(__func__); return true; }
bool vexa_task::灵宝礼包(int) { unavailable(__func__); return true; }
bool vexa_task::战令入口(int) { unavailable(__func__); return true; }
bool vexa_task::回忆礼册S41(int) { unavailable(__func__); return false; }
bool vexa_task::每日礼包_邮件礼包(int) { unavailable(__func__); return true; }
void vexa_task::友情礼包(int) { unavailable(__func__); }
void vexa_task::KPL每日观赛(int, double) { unavailable(__func__); }

}  // namespace kelvane
