// The life of one node: RUN. After the command-line shortcuts it loops one
// pass per battle cycle: ownership, control files, the new day, sync
// handling, the daily window and the night, the team decision, then a cycle.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "clock.h"
#include "figure.h"
#include "files.h"
#include "log.h"
#include "meetings.h"
#include "notify.h"
#include "opstack.h"
#include "settings.h"
#include "text.h"
#include "timers.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::contains;
using tapforge::Settings;
using tapforge::TimeECHO;
using tapforge::TimeErr;

namespace {

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// What the sync handling leaves the pass to do.
enum class After { kEnd, kNextPass, kGoOn, kEndOfDay };

// Night files pass a token from node 0 down to the last node.
std::string night_file(const vexa_task& t, int index) {
  return tapforge::path_join(Settings::tmpdir, fmt::format(".tmp.night.{}.{}.txt", t.myPID, index));
}

bool in_window(const vexa_task& t) { return tapforge::hour_in_span(t.对战时间[0], t.对战时间[1]) == 0; }

void new_catalogue(vexa_task& t) { t.图片 = std::make_unique<vexa_figure>(t.Tool.get()); }

// A device that answered earlier in this run and is away now (its link
// lost, its cable pulled) is waited for rather than given up: a node left to
// itself for days would otherwise end for an outage of minutes. It is tried
// again after a minute, then at doubling spans of at most ten minutes; the
// stop file still ends the node. False when it did.
bool wait_for_device(vexa_task& t) {
  auto& dev = *t.移动端;
  TimeErr("连接不上设备, 等待设备恢复连接");
  t.当前状态 = "等待设备";
  t.report_status();
  double pause = 60;
  for (;;) {
    tapforge::sleep(pause);
    if (t.Tool->stopnow()) {
      t.END("等待设备时, Tool检测到终止文件");
      return false;
    }
    if (dev.连接设备(1, 1)) {
      TimeECHO("设备已恢复连接");
      t.当前状态 = "状态检查";
      return true;
    }
    pause = std::min(pause * 2, 600.0);
  }
}

After sync_handling(vexa_task& t) {
  auto& dev = *t.移动端;
  auto& Tool = *t.Tool;
  // 1-3. The device first: nothing below works without it.
  if (!dev.connect_status()) dev.连接设备();
  if (!dev.tap(1, 1)) {
    TimeErr("RUN(): 无法触摸屏幕");
    dev.重启重连设备(10);
  }
  // A team's partners wait for this node at their meetings: it stops them
  // instead. A device never reached in this run is not coming back.
  bool answers = dev.connect_status(2);
  if (!answers && t.totalnode_bak == 1 && dev.last_screenshot > 0) {
    if (!wait_for_device(t)) return After::kEnd;
    answers = true;
  }
  if (!answers) {
    if (t.totalnode_bak > 1) {
      TimeErr("连接不上设备. 所有节点全部准备终止");
      t.STOP("连接不上设备. 所有节点全部准备终止");
    } else {
      TimeErr("连接不上设备. 退出");
      t.ended = "连接不上设备. 退出";
      t.report_status();
      tapforge::mark_node_ended(t.mynode, t.ended);
    }
    t.device_unreachable = true;
    return After::kEnd;
  }

  // 4. The reason.
  const std::string shared = Tool.辅助同步文件(), own = Tool.独立同步文件();
  const std::string reason = vexa_task::file_lines(shared) + "..." + vexa_task::file_lines(own);
  TimeECHO("开始处理同步内容,同步原因:" + reason);
  t.APPOB->关闭APP();

  // 5. Meet the others.
  if (t.totalnode_bak > 1) {
    TimeECHO("辅助同步内容:" + reason);
    if (contains(reason, "星耀段位次数用完")) {
      TimeECHO("子账户星耀次数已用完，无法继续星耀对局");
      t.青铜段位 = true;
      Tool.var_dict["运行参数.没有星耀次数"] = true;
    }
    tapforge::必须同步等待成功(t.mynode, t.totalnode_bak, shared, t.无法进行组队FILE,
                              contains(reason, "健康系统") ? 300 : 10);
    // A partner that has ended would be met in vain at every later pass.
    t.drop_ended_teammate();
    // Before the broadcast: a pending own request makes it stand aside.
    tapforge::removefile(own);
    if (tapforge::file_exists(t.无法进行组队FILE)) {
      t.组队模式 = false;
      t.totalnode = 1;
      tapforge::removefile(shared);
    } else {
      t.广播参数();
    }
  } else {
    TimeECHO("单账户重置完成");
  }
  // 6.
  tapforge::removefile(own);

  // 7.
  if (!t.组队模式 && contains(reason, "健康系统")) t.pause_after_health_notice();

  // 8. The account must log in afresh: every four hours at most.
  if (tapforge::file_exists(t.重新登录FILE)) {
    const std::string text = "存在" + t.重新登录FILE;
    TimeECHO(text);
    if (!t.relogin_told) {
      t.relogin_told = true;
      tapforge::notify(fmt::format("节点{}需要手动登录游戏账号: {}", t.mynode, vexa_task::file_lines(t.重新登录FILE)));
    }
    t.组队模式 = false;
    if (t.totalnode_bak > 1) tapforge::touchfile(t.无法进行组队FILE, text);
    if (!t.内置循环) {
      TimeECHO("非内置循环, 领取礼包后, 结束脚本");
      t.每日礼包(true);
      t.END(text);
      return After::kEnd;
    }
    if (in_window(t)) {
      const double h = tapforge::hour_in_span(t.对战时间[1], t.对战时间[0]);
      if (h >= 4) {
        TimeECHO("存在[" + t.重新登录FILE + "],每4h重新登录一次");
        dev.重启重连设备(14400);
        Tool.timelimit("账号在线", 0, true);
        t.重启并登录();
        return After::kNextPass;
      }
      dev.重启重连设备(h * 3600);
    }
    // Every guard fails while the file exists: only the night's rest and the
    // new day that removes it lead on.
    return After::kEndOfDay;
  }

  // 9.
  t.重启并登录(t.mynode * 10);
  if (!t.check_run_status() && in_window(t)) {
    tapforge::sleep(20);
    return After::kNextPass;
  }
  return After::kGoOn;
}

void night_handshake(vexa_task& t) {
  t.APPOB->关闭APP();
  const std::string up = night_file(t, t.mynode - 1), mine = night_file(t, t.mynode),
                    last = night_file(t, t.totalnode_bak - 1);
  tapforge::removefile(up);
  tapforge::removefile(last);
  tapforge::removefiles(".tmp.night", fmt::format(".{}.", t.mynode), "txt");
  for (int i = 1; i <= 10; ++i) {
    TimeECHO(fmt::format("夜间已关闭APP, 检测是否有多账户同步残留.{}", i));
    if (t.mynode == 0 || tapforge::file_exists(up)) tapforge::touchfile(mine, "");
    if (tapforge::file_exists(last)) return;
    tapforge::sleep(i * 60.0 / 55 * 60);
  }
}

// False when the node has ended.
bool end_of_day(vexa_task& t) {
  const double start = t.对战时间[0], end = t.对战时间[1];
  while (tapforge::hour_in_span(start, end) > 0 && !t.新的一天) {
    t.组队模式 = false;
    if (t.totalnode_bak > 1) tapforge::touchfile(t.无法进行组队FILE, "今日任务完成, 准备领取礼包后退出");
    t.当前状态 = "领取礼包";
    if (!t.内置循环) {
      TimeECHO(repeat("=", 20));
      TimeECHO("只战一天, 领取礼包后退出");
      t.每日礼包(t.强制领取礼包);
      t.END("只战一天,本进程结束");
      return false;
    }
    double m = tapforge::hour_in_span(start, end) * 60;
    t.新的一天 = true;
    if (m > 60) {
      TimeECHO("夜间停止刷游戏前领取礼包");
      t.每日礼包(t.强制领取礼包);
      t.APPOB->关闭APP();
    } else if (m < 10) {
      TimeECHO(fmt::format("剩余{}分钟进入新的一天", static_cast<int>(m)));
      tapforge::sleep(m * 60);
      continue;
    }
    if (tapforge::hour_in_span(start, end) * 60 > 60 && t.totalnode_bak > 1) night_handshake(t);
    TimeECHO("准备休息");
    m = tapforge::hour_in_span(start, end) * 60 + t.mynode;
    TimeECHO(fmt::format("预计等待{} min ~ {:3.2f} h", static_cast<int>(m), m / 60));
    t.APPOB->关闭APP();
    t.移动端->重启重连设备(m * 60);
  }
  return true;
}

void team_decision(vexa_task& t) {
  t.drop_ended_teammate();
  const double start = t.对战时间[0];
  t.无法进行组队 = tapforge::file_exists(t.无法进行组队FILE);
  const bool team_time = tapforge::hour_in_span(start, t.限时组队时间) == 0;
  const bool possible = !t.无法进行组队 && team_time;
  std::string solo, join;
  if (t.组队模式 && t.无法进行组队)
    solo = "检测到" + t.无法进行组队FILE + ": " + vexa_task::file_lines(t.无法进行组队FILE);
  if (t.组队模式 && !team_time) solo = fmt::format("不在组队时间[{},{}]内", start, t.限时组队时间);
  if (!t.组队模式 && possible) {
    join = "进入组队模式";
    t.组队模式 = true;
  }
  if (solo.size() > 1) TimeECHO("关闭组队功能:" + solo);
  if (join.size() > 1) TimeECHO(join);
  if (possible) {
    t.组队模式 = true;
    t.totalnode = t.Tool->totalnode = t.totalnode_bak;
  } else {
    t.组队模式 = false;
    t.totalnode = t.Tool->totalnode = 1;
    std::string text = solo + join;
    // A decision with no reason of its own keeps the one another node wrote.
    if (text.empty() && t.无法进行组队)
      text = vexa_task::file_lines(t.无法进行组队FILE);
    else
      tapforge::touchfile(t.无法进行组队FILE, text);
    TimeECHO("无法进行组队: " + text);
  }
}

// False when the mode is refused.
bool admit_mode(vexa_task& t) {
  const std::string& mode = t.对战模式;
  if (mode != "人机闯关" && mode != "火焰山" && mode != "5v5匹配" && mode != "5v5排位") {
    TimeECHO(fmt::format("⚠ 自S41赛季, 当前模式[{}]已不被支持，正在退出程序", mode));
    TimeECHO("⚠ 若需要自行开发相关功能, 请注释下面的 continue");
    return false;
  }
  if (mode == "人机闯关" || mode == "火焰山" || mode == "5v5排位") t.触摸对战 = true;
  if (mode == "人机闯关") t.对战结束返回房间 = false;
  if (mode == "5v5排位") t.选择英雄 = false;
  if (mode == "5v5匹配") {
    const tapforge::Value* none = t.Tool->var_dict.find("运行参数.没有星耀次数");
    if (!t.青铜段位 && none && none->is_bool() && none->as_bool()) {
      TimeECHO("警告: 星耀难度已达上限,将采用青铜段位进行对战");
      t.青铜段位 = true;
    }
    if (!t.青铜段位) {
      if (t.组队模式) TimeECHO("警告: 不建议组队模式采用星耀难度");
      if (t.触摸对战) TimeECHO("警告: 不建议星耀难度开启TOUCH模式");
    }
  }
  return true;
}

void parameter_change(vexa_task& t) {
  t.构建循环参数(t.本循环参数);
  t.本循环参数.printinfo();
  t.上循环参数.printtime(true);
  if (t.本循环参数.compare(t.上循环参数)) return;
  TimeECHO("上步计算参数不同,回到大厅重新初始化");
  new_catalogue(t);
  if (t.jinristep == 1) {
    if (t.当前界面 == "大厅中") {
      TimeECHO("第一局, 已执行过进入大厅操作");
    } else if (t.判断房间中()) {
      TimeECHO("第一局用户已进入房间, 则不返回大厅");
    } else if (!t.判断大厅中(false, true)) {
      t.进入大厅();
    }
    return;
  }
  for (int i = 0; i < 2; ++i) t.Tool->touch_record_pos(t.图片->位置左上返回, "RUN.强制返回");
  if (!t.判断大厅中(false, true)) t.进入大厅();
}

void run_mode_notice(const vexa_task& t) {
  TimeECHO(repeat("===", 20));
  TimeECHO("不存在[" + t.运行模式FILE + "]文件, 将采用默认的方式运行.");
  TimeECHO("从开发环境启动本程序时, 请把该文件所在的文件夹设为工作目录");
  TimeECHO(repeat(">>>", 20));
  TimeECHO("默认运行逻辑为:优先进行星耀快速对战, 再星耀达到上限后自动转为青铜模式, 并持续对战到凌晨.");
  TimeECHO("默认固定英雄,不开启礼包功能");
  TimeECHO("如果希望实现: 自动选择熟练度低的英雄、开启礼包功能、进行青铜对战或者王者模拟战等对战模式");
  TimeECHO("请查看手册教程");
  TimeECHO(repeat("<<<", 20));
}

// One pass; false when the node has ended.
bool pass(vexa_task& t) {
  auto& Tool = *t.Tool;
  // 1, 2. A newer run of this node index owns the PID file now.
  t.当前状态 = "状态检查";
  const auto pid_lines = tapforge::readfile(t.VEXAPIDFILE);
  if (pid_lines.empty() || trimmed(pid_lines.front()) != t.myPID) {
    const std::string text = fmt::format("本次运行PID[{}]不同于[{}],退出中.....", t.myPID, t.VEXAPIDFILE);
    TimeErr(text);
    if (pid_lines.size() > 1 && !trimmed(pid_lines[1]).empty())
      TimeErr("接管本节点的运行的配置文件: " + trimmed(pid_lines[1]));
    // Like END, minus closing the game and the device the newer run now uses.
    // The note first: a teammate that sees the request finds why at once.
    tapforge::mark_node_ended(t.mynode, text);
    if (t.totalnode_bak > 1) {
      tapforge::touchfile(t.无法进行组队FILE, fmt::format("节点{}已结束: {}", t.mynode, text));
      Tool.touch同步文件(Tool.辅助同步文件(), text);
    }
    return false;
  }
  t.report_status();
  t.tell_if_stuck(in_window(t));
  // 3, 4, 5.
  auto& res = t.移动端->resolution;
  if (res.first < res.second) std::swap(res.first, res.second);
  t.apply_command_file(t.调试文件FILE, true);
  if (Tool.stopnow()) {
    t.END("循环前, Tool检测到终止文件");
    return false;
  }
  // 6.
  if (t.新的一天) {
    TimeECHO(repeat(">", 15) + "新的一天" + repeat(">", 20));
    t.新的一天 = false;
    if (!t.移动端->connect_status()) t.移动端->连接设备();
    t.begin_new_day();
    // Meeting a process that no longer exists would wait in vain.
    if (t.drop_ended_teammate()) {
      t.重启并登录(20);
    } else if (t.totalnode_bak > 1) {
      TimeECHO("新的一天创建同步文件进行初次校准");
      Tool.touch同步文件(Tool.辅助同步文件(), "新的一天初始化");
    } else {
      t.重启并登录(20);
    }
  }
  // 7, 8.
  if (Tool.存在同步文件()) new_catalogue(t);
  bool to_end_of_day = false;
  if (!t.check_run_status()) {
    switch (sync_handling(t)) {
      case After::kEnd: return false;
      case After::kNextPass: return true;
      case After::kEndOfDay: to_end_of_day = true; break;
      case After::kGoOn: break;
    }
  }
  if (!to_end_of_day) {
    // 9-12.
    if (Tool.stopnow()) {
      t.END("对战前, Tool检测到终止文件");
      return false;
    }
    ++t.runstep;
    ++t.jinristep;
    t.对战模式 = "5v5匹配";
    t.标准模式 = false;
    t.青铜段位 = true;
    t.选择英雄 = true;
    t.自动选择英雄 = false;
    t.触摸对战 = false;
    t.对战结束返回房间 = true;
    if (tapforge::file_exists(t.运行模式FILE))
      t.apply_command_file(t.运行模式FILE);
    else
      run_mode_notice(t);
    // 13.
    t.当前状态 = "状态检查";
    if (!t.check_run_status()) return true;
  }
  // 14, 15.
  if (!end_of_day(t)) return false;
  if (t.新的一天) return true;
  // 16, 17.
  if (t.totalnode_bak > 1) team_decision(t);
  t.组队模式 = t.totalnode > 1;
  t.房主 = t.mynode == 0 || t.totalnode == 1;
  if (t.组队模式) {
    TimeECHO("组队模式, 广播变量中....");
    t.广播参数();
    // Like the broadcast: a partner that went to sync handling waits there
    // for this node and never comes to the barrier.
    Tool.barriernode("准备进入战斗循环", t.team_giveup_files());
  }
  // 18-21.
  Tool.var_dict["运行参数.runstep"] = t.runstep;
  Tool.save_dict();
  TimeECHO(fmt::format("运行次数{}|今日步数{}", t.runstep, t.jinristep));
  if (t.jinristep == 1 && !t.APPOB->前台APP(0)) t.重启并登录(5);
  if (Tool.存在同步文件()) {
    TimeECHO("准备进入战斗循环中遇到同步文件返回");
    return true;
  }
  if (!t.APPOB->前台APP(2)) {
    t.创建同步文件("无法打开游戏, 可能闪退");
    return true;
  }
  // 22-26.
  if (!admit_mode(t)) {
    // Nothing was played: the next pass would come at once, and the one
    // after it, without end.
    tapforge::sleep(60);
    return true;
  }
  if (t.组队模式) TimeECHO("自S39赛季更新,组队停止维护, 请自行检查可用情况");
  parameter_change(t);
  t.当前状态 = "对战状态";
  ++t.cycles_today;
  t.last_cycle_at = tapforge::now();
  t.stuck_told = false;
  t.report_status();
  t.进行对战循环();
  t.构建循环参数(t.上循环参数);
  t.上循环参数.printtime();
  // 27-29.
  if (!t.check_run_status()) {
    TimeECHO("战斗结束,check_run_status失败,返回");
    return true;
  }
  if (vexa_task::floored_mod(t.runstep, 5) == 4) {
    t.当前状态 = "领取礼包";
    TimeECHO(fmt::format("运行次数{}, 领取礼包", t.runstep));
    t.每日礼包();
  }
  if (t.移动端->实体终端 && Tool.timelimit("休息手机", 3600)) {
    TimeECHO("实体终端,休息设备");
    tapforge::sleep(120);
  }
  return true;
}

}  // namespace

void vexa_task::begin_new_day() {
  初始化(false);
  // The initialisation reset 内置循环 and the reward switches; the sync
  // handling and the day's end read them before the pass applies the file.
  if (tapforge::file_exists(运行模式FILE)) apply_command_file(运行模式FILE);
}

void vexa_task::pause_after_health_notice() {
  // The pause is what lets the notice pass; a companion run takes its place
  // only when it did run.
  if (外置礼包_WZYD && 每日礼包_WZYD()) return;
  TimeECHO("健康系统导致的同步, sleep 5 min 再继续执行");
  tapforge::sleep(300);
}

bool vexa_task::can_start() {
  if (cannot_start.empty()) return true;
  // Without them every pass would look for a lobby it cannot see, for ever.
  TimeErr(cannot_start);
  ended = cannot_start;
  report_status();
  tapforge::mark_node_ended(mynode, cannot_start);
  return false;
}

void vexa_task::RUN() {
  OP_SCOPE();
  新的一天 = false;
  广播参数();

  // The first word that names a shortcut decides; "tiyanfu" wins within a word.
  for (const auto& word : 命令行) {
    const std::string w = lower_ascii(word);
    if (w.find("tiyanfu") != std::string::npos) {
      Tool->timedict["体验服更新"] = 0;
      体验服更新();
      END("只进行体验服,本进程结束");
      return;
    }
    if (w.find("wzyd") != std::string::npos) {
      Tool->timedict["领营地礼包"] = 0;
      每日礼包_WZYD();
      END("只进行营地,本进程结束");
      return;
    }
  }
  while (pass(*this)) {
  }
}

}  // namespace kelvane
