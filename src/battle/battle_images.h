// The templates that the battle-cycle operations make for themselves, each
// recorded at 960x540; every file is listed in assets/images.yaml. Made
// once per process, shared by the files of battle/.
#pragma once

#include "template.h"

namespace kelvane {

struct BattleImages {
  // Room entry.
  tapforge::TemplateRef 返回;        // back arrow of the bot-mode screen
  tapforge::TemplateRef 禁赛提示;    // banned from matching
  tapforge::TemplateRef 确定按钮;    // its confirm
  tapforge::TemplateRef 进房;        // generic join button of a friend list
  tapforge::TemplateRef 取消确定;    // prompt after touching a wrong room
  tapforge::TemplateRef 取消;        // its cancel
  // Hero choice and loading.
  tapforge::TemplateRef 分路冲突;    // the chosen lane is taken
  tapforge::TemplateRef 冲突取消英雄;
  tapforge::TemplateRef 确定英雄;
  tapforge::TemplateRef 关闭技能介绍1;
  tapforge::TemplateRef 关闭技能介绍2;
};

const BattleImages& battle_images();

}  // namespace kelvane
