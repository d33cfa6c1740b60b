// What the reward routines share: the adaptation notice, the way in from the
// lobby with its attempt bound, and the back template made in place.
// Call these from the routine itself, which must hold the operation frame:
// they add none, so the bound's key and the lines name the routine.
#pragma once

#include "template.h"

namespace kelvane {

class vexa_task;

// "当前[{routine}]功能仅适配至[...],后续时间可能无法使用".
void adaptation_notice();
// Guard, the lobby (checked on the first attempt, entered on a retry),
// guard, and the routine's bound (limit seconds, nstep attempts); false when
// the routine must stop. A stop of the bound prints its line and asks no sync.
bool reward_entry(vexa_task& t, int times, double limit, int nstep);
// A template of the reward pages, cut at 960x540 with the default threshold.
tapforge::TemplateRef reward_image(const char* file, double x, double y, int target_pos = 5);
// The back arrow of the reward pages, key "返回".
const tapforge::TemplateRef& back_template();

}  // namespace kelvane
