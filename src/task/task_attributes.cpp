// The task's attributes that a user may set from the debug and run-mode files
// (and 设置参数). Anything not bound here is refused by name.
#include <fmt/format.h>

#include "command.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::AttributeTable;

void vexa_task::attributes(AttributeTable* t) {
  // Run parameters.
  t->add("组队模式", &组队模式);
  t->add("房主", &房主);
  t->add("对战模式", &对战模式);
  t->add_hour_window("对战时间", &对战时间);
  t->add("限时组队时间", &限时组队时间);
  t->add("runstep", &runstep);
  t->add("jinristep", &jinristep);
  t->add("青铜段位", &青铜段位);
  t->add("标准模式", &标准模式);
  t->add("触摸对战", &触摸对战);

  // Per-day and per-cycle switches of the loop and the battle.
  t->add("选择人机模式", &选择人机模式);
  t->add("选择英雄", &选择英雄);
  t->add("自动选择英雄", &自动选择英雄);
  t->add("对战结束返回房间", &对战结束返回房间);
  t->add("无法进行组队", &无法进行组队);
  t->add("内置循环", &内置循环);
  t->add("新的一天", &新的一天);
  t->add("shiftnode", &shiftnode);

  // Heroes: a user may point a hero at templates of their own.
  t->add("参战英雄线路", &参战英雄线路);
  t->add("参战英雄头像", &参战英雄头像);
  t->add("备战英雄线路", &备战英雄线路);
  t->add("备战英雄头像", &备战英雄头像);

  // Rewards.
  t->add("启动礼包功能", &启动礼包功能);
  t->add("强制领取礼包", &强制领取礼包);
  t->add("礼包功能_商城礼包", &礼包功能_商城礼包);
  t->add("礼包功能_活动", &礼包功能_活动);
  t->add("礼包功能_祈愿", &礼包功能_祈愿);
  t->add("礼包功能_战令", &礼包功能_战令);
  t->add("礼包功能_回忆礼册", &礼包功能_回忆礼册);
  t->add("礼包功能_邮件礼包", &礼包功能_邮件礼包);
  t->add("礼包功能_友情礼包", &礼包功能_友情礼包);
  t->add("礼包功能_战队礼包", &礼包功能_战队礼包);
  t->add("礼包功能_KPL礼包", &礼包功能_KPL礼包);
  t->add("礼包功能_灵宝礼包", &礼包功能_灵宝礼包);
  t->add("外置礼包_体验服", &外置礼包_体验服);
  t->add("外置礼包_WZYD", &外置礼包_WZYD);
  t->add("友情礼包_积分夺宝", &友情礼包_积分夺宝);
  t->add("友情礼包_皮肤碎片", &友情礼包_皮肤碎片);
  t->add("友情礼包_英雄碎片", &友情礼包_英雄碎片);
  t->add("友情礼包_铭文碎片", &友情礼包_铭文碎片);
  t->add("友情礼包_排位保护", &友情礼包_排位保护);
  t->add("友情礼包_皮肤宝箱", &友情礼包_皮肤宝箱);
  t->add("友情礼包_回城宝箱", &友情礼包_回城宝箱);
  t->add("友情礼包_击败宝箱", &友情礼包_击败宝箱);
}

bool vexa_task::apply_command_file(const std::string& path, bool quiet) {
  AttributeTable table;
  attributes(&table);
  return tapforge::run_command_file(table, path, quiet);
}

}  // namespace kelvane
