// The battle cycle driver: room entry, matchmaking and battle end in turn,
// once per cycle of the main loop.
#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::TimeECHO;

// Each stage begins with its own run-status guard, so a request raised in one
// makes the later ones return at once; their answers are not needed here.
void vexa_task::进行对战循环() {
  OP_SCOPE();
  if (!check_run_status()) return;
  if (房主) TimeECHO("对战循环:->->->->->->->->->->");
  进入对战房间();
  进行人机匹配();
  结束人机匹配();
  if (mynode == 0) Tool->clean文件();
  if (房主) TimeECHO("<-<-<-<-<-<-<-<-<-<-");
}

}  // namespace kelvane
