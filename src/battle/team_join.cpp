// Room entry of the cycle: every node opens a room of its own, then in team
// mode the nodes meet and each joiner enters the room owner's room from its
// friend list, one after the other. Every meeting gives up on the files that
// say a partner will not come (a sync request, the cannot-team file), so a
// node never waits for a partner that went to sync handling. A joiner that
// gives up twice in a day takes the team out of team play for that day.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "battle_images.h"
#include "clock.h"
#include "figure.h"
#include "files.h"
#include "log.h"
#include "opstack.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::TimeECHO;
using tapforge::TimeErr;

namespace {

// Whether the joiner sits in the owner's room: only there does the room show
// the cancel-ready button. The list is stored back in its found order.
bool sees_cancel_ready(vexa_task& t) {
  auto [found, list] = t.Tool->存在任一张图(t.图片->房间中的取消按钮图标, "房间中的取消准备按钮");
  t.图片->房间中的取消按钮图标 = list;
  return found;
}

// The owner's avatar is matched strictly, in colour, where the join button of
// its friend-list row sits, and touched at that button.
void aim_owner_avatar(vexa_figure& f) {
  if (!f.房主头像) return;
  f.房主头像->threshold = 0.9;
  f.房主头像->target_pos = 9;
  f.房主头像->rgb = true;
  if (f.位置进房按钮 && f.位置进房按钮->record_pos) f.房主头像->record_pos = f.位置进房按钮->record_pos;
}

// The join loop of a node that is not the room owner. Answers the text of
// the shared sync request to raise once the nodes have met after the join,
// when the joiner gave up; nothing when it joined or the guard failed (a
// request is then pending already).
std::optional<std::string> join_owner_room(vexa_task& t) {
  const BattleImages& img = battle_images();
  tapforge::OxWheel& tool = *t.Tool;
  bool joined = sees_cancel_ready(t);
  const std::string timer = fmt::format("辅助进房{}", t.mynode);
  tool.timelimit(timer, 300, true);
  int joins = 0;
  while (!joined) {
    if (tool.timelimit(timer, 300, false, false)) return "辅助进房超时退出";
    if (!t.check_run_status()) {
      TimeErr("辅助进房失败");
      return std::nullopt;
    }
    TimeECHO("准备进入组队房间");
    aim_owner_avatar(*t.图片);
    if (!tool.existsTHENtouch(t.图片->房主头像, "房主头像按钮")) {
      TimeECHO("没找到房主头像, 采用通用房主头像");
      if (t.分辨率16v9) {
        tool.touch_record_pos(t.图片->位置进房按钮, "位置进房按钮");
      } else if (!tool.existsTHENtouch(img.进房, "房主头像按钮")) {
        return "没找到房主头像, 且分辨率非16:9, 无法组队";
      }
    }
    if (tool.exists(img.取消确定)) {
      TimeECHO("点击房间错误,返回");
      tool.existsTHENtouch(img.取消, "取消错误房间");
      continue;
    }
    tool.existsTHENtouch(img.取消, "取消错误房间");
    if (tool.existsTHENtouch(t.图片->进房间, "进房间按钮")) {
      TimeECHO("尝试进入房间中");
      tapforge::sleep(10);
      ++joins;
      joined = sees_cancel_ready(t);
    }
    if (joined) break;
    if (t.活动导致界面改动() && joins >= 2) {
      TimeECHO("界面更新导致的没有检测到取消按钮, 应该匹配成功了");
      break;
    }
    if (joins >= 3) {
      TimeECHO("进入次数太多, 暂时认为匹配成功");
      break;
    }
    if (joins == 0 && !t.判断房间中(false, false, t.活动导致界面改动())) {
      t.更新界面记录("未知");
      TimeECHO("不在组队的房间中");
      t.单人进入对战房间(0);
    }
  }
  return std::nullopt;
}

}  // namespace

bool vexa_task::进入对战房间() {
  OP_SCOPE();
  if (!check_run_status()) return true;
  if (对战模式 == "1v1人人") return false;
  TimeECHO("进入对战房间");
  单人进入对战房间(0);
  if (!组队模式) return false;

  TimeECHO("进入组队匹配房间");
  Tool->barriernode("组队进房间", team_giveup_files());
  // The cannot-team file ends team play: the node stays in its own room.
  if (!check_run_status() || !组队模式) return true;

  std::optional<std::string> giveup;
  if (!房主) {
    tapforge::sleep(mynode * 10);
    giveup = join_owner_room(*this);
  }
  Tool->barriernode("结束组队进房间", team_giveup_files());
  // Raised only now, so the owner meets this node before the request ends
  // its wait.
  if (giveup) give_up_team_join(*giveup);
  return true;
}

void vexa_task::give_up_team_join(const std::string& why) {
  // The first give-up restarts both games and tries again. A second one the
  // same day says the join cannot work today (no owner in the friend list,
  // no join position that answers): restarting every cycle would only repeat
  // it, so the team plays alone until the next day's initialisation.
  if (++join_giveups_today < 2) {
    Tool->touch同步文件(Tool->辅助同步文件(), why);
    return;
  }
  const std::string text = fmt::format("节点{}今日第{}次未能进入房主的房间, 今日无法组队: {}", mynode,
                                       join_giveups_today, why);
  TimeECHO(text);
  tapforge::touchfile(无法进行组队FILE, text);
  组队模式 = false;
  totalnode = Tool->totalnode = 1;
  房主 = true;
  // This cycle goes on alone, from a room of its own.
  单人进入对战房间(0);
}

}  // namespace kelvane
