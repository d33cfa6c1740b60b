// The friendship, league and mail rewards. The league's spectating reward is
// no longer collected: the game dropped it, and the routine only says so.
#include <fmt/format.h>

#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::fun_name;
using tapforge::TimeECHO;

void vexa_task::KPL每日观赛(int, double) {
  OP_SCOPE();
  TimeECHO(fmt::format("自S39赛季更新, 该[{}]功能停止维护", fun_name(1)));
}

}  // namespace kelvane
