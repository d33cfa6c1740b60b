// The battle cycle driver, and the way out of a battle: waiting it out (or
// playing it in touch mode), the crystal, MVP, reward and results pages, then
// back to the room or to the lobby within a budget per mode; the auto-battler
// has its own pages. While a battle end runs, entering the lobby leaves
// battle leftovers alone (it was called from here: looking for them again
// would start another battle end on the same stuck screen).
#include <fmt/format.h>

#include <string>

#include "clock.h"
#include "figure.h"
#include "log.h"
#include "opstack.h"
#include "text.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::contains;
using tapforge::is_one_of;
using tapforge::fun_name;
using tapforge::TimeECHO;
using tapforge::TimeErr;

namespace {

TemplateRef image(const char* file, double x, double y, double threshold = 0.7) {
  return tapforge::make_template(file, {x, y}, {960, 540}, threshold);
}

// The templates of the results pages and of the auto-battler's pages; each
// file is listed, with its screen, in assets/images.yaml.
struct BattleEndImages {
  TemplateRef 点击此处继续 = image("tpl1727232003870.png", -0.002, 0.203);
  TemplateRef 战令继续 = image("tpl1756862825677.png", -0.128, 0.189);  // touched at its place only
  TemplateRef 继续按钮 = image("tpl1690545762580.png", -0.001, 0.233);
  TemplateRef 每日任务进展 = image("tpl1703772723321.png", 0.004, -0.174);
  TemplateRef 确定按钮 = image("tpl1689667950453.png", -0.001, 0.111);
  TemplateRef 金色确定 = image("tpl1694360310806.png", -0.001, 0.117);
  TemplateRef 返回大厅 = image("tpl1689667243845.png", -0.082, 0.221, 0.9);
  TemplateRef 确定返回大厅 = image("tpl1689667256973.png", 0.094, 0.115);
  TemplateRef 左上返回 = image("tpl1689667050980.png", -0.443, -0.251);
  // The auto-battler.
  TemplateRef 点击屏幕继续 = image("tpl1701229138066.png", -0.002, 0.226);
  TemplateRef 退出或观战 = image("tpl1690545494867.png", 0.0, 0.179);
  TemplateRef 退出对战 = image("tpl1690545545580.png", -0.101, 0.182);
  TemplateRef 任意点击_monizhan = image("tpl1690545762580.png", -0.001, 0.233);
  TemplateRef 继续2 = image("tpl1690545802859.png", 0.047, 0.124);
  TemplateRef 继续3 = image("tpl1690545854354.png", 0.002, 0.227);
  TemplateRef 返回房间页 = image("tpl1690545925867.png", -0.001, 0.241);
};

const BattleEndImages& images() {
  static const BattleEndImages made;
  return made;
}

// Marks the task as inside a battle end for the frame's life, whichever way
// the battle end returns.
class BattleEndScope {
 public:
  explicit BattleEndScope(vexa_task& t) : t_(t), was_(t.in_battle_end) { t_.in_battle_end = true; }
  ~BattleEndScope() { t_.in_battle_end = was_; }
  BattleEndScope(const BattleEndScope&) = delete;
  BattleEndScope& operator=(const BattleEndScope&) = delete;

 private:
  vexa_task& t_;
  bool was_;
};

constexpr const char* kBattleEndTimer = "结束人机匹配";
constexpr const char* kSimBattleEndTimer = "结束模拟战";
constexpr double kSimBattleEndLimit = 1800;
constexpr const char* kCrashed = "结束人机匹配过程中遇到游戏闪退";

}  // namespace

double vexa_task::battle_end_budget(const std::string& mode, bool standard) {
  double extra = standard ? 600 : 0;
  if (mode == "5v5排位") extra = 1200;
  if (is_one_of(mode, {"人机闯关", "火焰山", "梦境大乱斗", "1v1人人"})) extra = -300;
  return 1500 + extra;
}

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

bool vexa_task::结束人机匹配() {
  OP_SCOPE();
  BattleEndScope scope(*this);
  const std::string op = fun_name(1);
  TimeECHO("开始结束人机匹配:" + 对战模式);
  if (!check_run_status()) return true;
  if (contains(对战模式, "模拟战")) return 结束人机匹配_模拟战();

  const BattleEndImages& img = images();
  tapforge::OxWheel& tool = *Tool;
  const double budget = battle_end_budget(对战模式, 本循环参数.标准模式);
  // Consulted without restarting: once past a mark, every later pass is too.
  auto has_run = [&](double seconds) { return tool.timelimit(kBattleEndTimer, seconds, false, false); };
  // Out of the results into the room or the lobby: one more battle today.
  auto battle_over = [&] {
    ++battles_today;
    return false;
  };
  tool.timelimit(kBattleEndTimer, budget, true);
  for (int i = 0; i < 5; ++i) 无脑移动保护信誉分();
  // The battle may still run: until a look finds it (or, in the plain bot
  // match, until one pass is over) a battle in progress must not be taken
  // for its results pages.
  bool initloop = true;
  auto recheck = [&] {
    if (!initloop) return false;
    无脑移动保护信誉分();
    if (!判断对战中(触摸对战)) return false;
    initloop = false;
    return true;
  };
  auto continue_at = [&](const std::string& label, double wait) {
    tool.touch_record_pos(img.点击此处继续, label);
    tapforge::sleep(wait);
  };
  // A page whose hint a hero's picture may cover is left by its position.
  auto leave_page = [&](const std::string& fallback_label) {
    tapforge::sleep(5);
    if (tool.existsTHENtouch(img.点击此处继续, op + ".点击此处继续")) return;
    TimeECHO("无法找到.点击此处继续.可能叠加了英雄图层的原因");
    continue_at(fallback_label, 10);
  };

  while (true) {
    if (!check_run_status()) return true;
    // A game gone from the front would take every touch below on the home
    // screen; looking does not open it again.
    if (!APPOB->前台APP(0)) {
      创建同步文件(kCrashed);
      return false;
    }
    if (has_run(budget)) return 创建同步文件("结束人机匹配时间超时");

    if (判断对战中(触摸对战)) {
      initloop = false;
      if (!触摸对战) {
        tapforge::sleep(30);
        continue;
      }
    } else {
      // Only where no battle shows: a long battle waited out must not take
      // touches next to its own buttons.
      if (has_run(600)) {
        tool.touch_record_pos(img.点击此处继续, op + ".十分钟一次的点击此处继续");
        tool.touch_record_pos(img.战令继续, op + ".十分钟一次的点击战令继续");
        TimeECHO("⚠ 警告: 若脚本长期卡在点击此处继续, 请检查是否应该更新代码");
      }
      tool.touch_record_pos(img.点击此处继续, "没有对战时点击此处继续");
    }

    auto [crystal, crystal_list] = tool.存在任一张图(图片->对战水晶爆炸页面元素, "对战.对战水晶爆炸页面元素");
    图片->对战水晶爆炸页面元素 = crystal_list;
    if (crystal) continue_at("跳过水晶爆炸页面", 10);
    if (crystal || (!initloop && 触摸对战)) {
      continue_at("点击此处继续+1", 10);
      continue_at("点击此处继续+2", 10);
      if (对战模式 == "5v5排位") continue_at("点击此处继续+3", 10);
    }
    if (recheck()) continue;

    tool.existsTHENtouch(img.点击此处继续, op + ".点击此处继续");
    if (is_one_of(对战模式, {"火焰山", "1v1人人", "3v3匹配", "梦境大乱斗"})) tool.LoopTouch(img.继续按钮, "火焰山等继续按钮");
    tool.existsTHENtouch(img.每日任务进展, "新号每日任务进展");
    tool.LoopTouch(img.确定按钮, "回归对战|新赛季|友情币等奖励确定按钮");
    tool.existsTHENtouch(img.金色确定, "金色确定");
    if (recheck()) continue;
    if (!check_run_status()) return false;

    if (对战结束返回房间) {
      if (tool.existsTHENtouch(图片->返回房间按钮, "返回房间")) {
        tapforge::sleep(10);
        网络优化();
        if (判断房间中(false, false, true) || 活动导致界面改动()) return battle_over();
      }
    } else if (tool.existsTHENtouch(img.返回大厅, "返回大厅")) {
      tapforge::sleep(10);
      if (tool.existsTHENtouch(img.确定返回大厅, "确定返回大厅")) tapforge::sleep(10);
      if (判断大厅中(false, true)) return battle_over();
    }
    if (recheck()) continue;

    // Not stored back: the personal pages are the list without its first member.
    const TemplateList mvp = 图片->MVP结算画面;
    if (tool.存在任一张图(mvp, "团队.MVP结算画面").first) leave_page(op + ".点击此处继续");
    // A list of one member has no personal page to look for.
    if (mvp.size() > 1) {
      const TemplateList personal(mvp.begin() + 1, mvp.end());
      if (tool.存在任一张图(personal, "个人.MVP结算画面").first) leave_page(op + ".MVP结算画面.点击此处继续");
    }
    if (recheck()) continue;

    if (!is_one_of(对战模式, {"5v5排位", "人机闯关", "火焰山", "梦境大乱斗", "1v1人人", "3v3匹配"})) initloop = false;
    if (tool.existsTHENtouch(img.左上返回)) {
      tapforge::sleep(2);
      点击确定按钮();
      tapforge::sleep(5);
    }
    if (判断房间中(false)) return battle_over();
    进入大厅时遇到的复杂的关闭按钮();
    if (判断大厅中(true)) return battle_over();
    if (健康系统_常用命令()) return true;
    // Looked at only: a game opened again here would hide its crash, and the
    // node would go on touching its login screen.
    if (!APPOB->前台APP(0)) {
      创建同步文件(kCrashed);
      return false;
    }
    // The game may have restarted to its login screen.
    tool.existsTHENtouch(图片->登录界面开始游戏图标, "结束游戏时闪退了?点击开始游戏按钮");
  }
}

bool vexa_task::结束人机匹配_模拟战() {
  OP_SCOPE();
  BattleEndScope scope(*this);
  TimeECHO("准备结束本局模拟战");
  if (!check_run_status()) return true;
  const BattleEndImages& img = images();
  tapforge::OxWheel& tool = *Tool;
  tool.timelimit(kSimBattleEndTimer, kSimBattleEndLimit, true);
  // Never restarted while consulted: the plays below stop at the same mark
  // at which the next pass gives up.
  auto out_of_time = [&] { return tool.timelimit(kSimBattleEndTimer, kSimBattleEndLimit, false, false); };
  auto in_room_or_lobby = [&] { return 判断房间中(false) || 判断大厅中(true); };

  while (true) {
    APPOB->打开APP();
    if (out_of_time() || 健康系统() || 判断大厅中(true)) {
      TimeErr("结束游戏时间过长 OR 健康系统 OR 大厅中");
      return 进入大厅();
    }
    if (判断房间中(false)) return false;
    tool.existsTHENtouch(img.点击屏幕继续, "点击屏幕继续");

    if (判断对战中(false)) {
      // Each check that finds the battle plays it (collects coins) to its end.
      for (int waits = 0; waits < 21 && !out_of_time() && 判断对战中(true);) {
        tapforge::sleep(10);
        if (!check_run_status()) return true;
        ++waits;
      }
      for (int i = 0; i < 30 && !out_of_time(); ++i) {
        TimeECHO("等待模拟战对战结束");
        if (tool.exists(img.退出或观战)) {
          TimeECHO("正在退出");
          if (tool.existsTHENtouch(img.退出对战, "选择退出对战")) {
            TimeECHO("点击退出");
            break;
          }
        }
        tapforge::sleep(1);
      }
    }
    if (tool.exists(img.退出或观战)) {
      TimeECHO("检测到:[退出+观战]界面");
      tool.existsTHENtouch(img.退出对战, "选择退出对战");
    }
    if (in_room_or_lobby()) return false;

    // The touch goes to the record: the continue button where it shows, else
    // the top-left corner, where no button of these pages sits.
    if (auto p = tool.exists(img.任意点击_monizhan))
      tool.store_pos("任意点击_monizhan", *p);
    else
      tool.store_pos("任意点击_monizhan", {2, 2});
    tool.existsTHENtouch(img.任意点击_monizhan, "任意点击_monizhan", true);
    if (tool.existsTHENtouch(img.继续按钮)) {
      TimeECHO("继续1");
      tapforge::sleep(5);
    }
    if (tool.existsTHENtouch(img.继续2)) {
      TimeECHO("继续2");
      tapforge::sleep(5);
    }
    if (tool.existsTHENtouch(img.继续3)) {
      TimeECHO("继续3");
      tapforge::sleep(5);
    }
    if (tool.exists(img.返回房间页) && 对战结束返回房间 &&
        tool.existsTHENtouch(图片->返回房间按钮, "返回房间", true)) {
      tapforge::sleep(10);
      if (判断房间中(false, false, 活动导致界面改动())) return false;
    }
    if (in_room_or_lobby()) return false;
  }
}

}  // namespace kelvane
