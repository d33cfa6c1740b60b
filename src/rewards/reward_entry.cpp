#include "reward_entry.h"

#include <fmt/format.h>

#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

void adaptation_notice() {
  tapforge::TimeECHO(fmt::format("当前[{}]功能仅适配至[{}],后续时间可能无法使用", tapforge::fun_name(1),
                                 vexa_task::updata_time1));
}

bool reward_entry(vexa_task& t, int times, double limit, int nstep) {
  if (!t.check_run_status()) return false;
  if (times == 0) {
    if (!t.判断大厅中(false, true)) t.进入大厅();
  } else {
    t.进入大厅();
  }
  if (!t.check_run_status()) return false;
  return !t.set_timelimit(times, times == 0, limit, nstep);
}

tapforge::TemplateRef reward_image(const char* file, double x, double y, int target_pos) {
  return tapforge::make_template(file, {x, y}, {960, 540}, 0.7, target_pos);
}

const tapforge::TemplateRef& back_template() {
  static const tapforge::TemplateRef back = reward_image("tpl1694442171115.png", -0.441, -0.252);
  return back;
}

}  // namespace kelvane
