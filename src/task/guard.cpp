// The run-status guard and the recovery operations. An operation that meets
// trouble it cannot mend in place writes a sync request and returns; every
// guard on the way back then fails, and the main loop restarts and meets.
#include <fmt/format.h>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "meetings.h"
#include "notify.h"
#include "opstack.h"
#include "settings.h"
#include "vexa_task.h"

namespace kelvane {

using tapforge::fun_name;
using tapforge::funs_name;
using tapforge::TimeECHO;

namespace {

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  const auto a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

}  // namespace

std::string vexa_task::file_lines(const std::string& path) {
  // One log entry per event: the quoted file's lines stay on one line, and
  // what else they hold (anyone may write these files) is shown escaped.
  std::string out;
  for (const auto& line : tapforge::readfile(path)) {
    const std::string t = trim(line);
    if (t.empty()) continue;
    if (!out.empty()) out += " | ";
    out += tapforge::printable(t);
  }
  return out;
}

bool vexa_task::drop_ended_teammate() {
  if (totalnode_bak <= 1 || totalnode <= 1) return false;
  for (int i = 0; i < totalnode_bak; ++i) {
    if (i == mynode) continue;
    const auto why = tapforge::node_ended(i);
    if (!why) continue;
    const std::string text = fmt::format("节点{}已结束: {}", i, why->empty() ? "进程已结束" : *why);
    TimeECHO(text);
    tapforge::removefile(tapforge::辅助同步文件());
    tapforge::touchfile(无法进行组队FILE, text);
    组队模式 = false;
    totalnode = Tool->totalnode = 1;
    return true;
  }
  return false;
}

bool vexa_task::check_run_status() {
  OP_SCOPE();
  组队模式 = 组队模式 && !tapforge::file_exists(无法进行组队FILE);
  const std::string chain = funs_name(2);
  if (tapforge::file_exists(重新登录FILE)) {
    const std::string text = fmt::format("[{}]失败:存在[{}]", chain, 重新登录FILE);
    TimeECHO(text);
    Tool->touch同步文件(Tool->独立同步文件(), text);
    // Written again at every check while the file stays: noted once.
    if (text != last_sync) note_request(text);
  }
  if (Tool->存在同步文件(Tool->独立同步文件())) {
    const std::string text = fmt::format("[{}]失败:存在[{}]", chain, Tool->独立同步文件());
    TimeECHO(text);
    // The node's own trouble becomes every node's.
    if (组队模式) Tool->touch同步文件(Tool->辅助同步文件(), text);
    TimeECHO(text);
    return false;
  }
  if (totalnode_bak > 1 && Tool->存在同步文件(Tool->辅助同步文件())) {
    TimeECHO(fmt::format("[{}]失败:存在[{}]", chain, Tool->辅助同步文件()));
    return false;
  }
  if (!移动端->connect_status()) {
    移动端->连接设备(1, 2);
    if (!移动端->connect_status()) {
      const std::string text = fmt::format("[{}]失败:无法connect", chain);
      TimeECHO(text);
      创建同步文件(text);
      return false;
    }
  }
  return true;
}

bool vexa_task::创建同步文件(const std::string& text) {
  OP_SCOPE();
  const std::string body = text.empty() ? funs_name(2) + ".创建同步文件" : text;
  const std::string request = fun_name(2) + ":" + body;
  TimeECHO(request);
  Tool->touch同步文件(组队模式 ? Tool->辅助同步文件() : Tool->独立同步文件(), request);
  note_request(request);
  return true;
}

bool vexa_task::set_timelimit(int istep, bool init, double timelimit, int nstep, bool touch同步,
                              const std::string& timekey) {
  OP_SCOPE();
  const std::string caller = fun_name(2);
  std::string step = fmt::format("{}.运行.{}.次", caller, istep);
  const std::string key = timekey.empty() ? caller : timekey;
  if (init) {
    Tool->timelimit(key, timelimit, true);
  } else if (Tool->timelimit(key, timelimit, false, false) || istep > nstep) {
    step += "...........超时";
    if (touch同步)
      创建同步文件(step);
    else
      TimeECHO(step);
    return true;
  }
  TimeECHO("set_timelimit: " + step);
  return false;
}

bool vexa_task::重启APP_acce(double sleeptime) {
  OP_SCOPE();
  APPOB->重启APP(sleeptime);
  更新界面记录("登录界面");
  return true;
}

bool vexa_task::重启并登录(double sleeptime) {
  OP_SCOPE();
  const std::string before = 当前状态;
  当前状态 = "重新启动";
  重启APP_acce(sleeptime);
  const bool ok = 登录游戏();
  当前状态 = before;
  return ok;
}

void vexa_task::END(const std::string& text) {
  OP_SCOPE();
  TimeECHO("立刻结束程序END." + text);
  ended = text.empty() ? "END" : text;
  report_status();
  tapforge::notify(fmt::format("节点{}已结束: {}", mynode, ended));
  // The others stop waiting for this node and play alone.
  if (totalnode_bak > 1) tapforge::touchfile(无法进行组队FILE, text);
  // Teammates learn that this run's node is gone, and why.
  tapforge::mark_node_ended(mynode, text.empty() ? "END" : text);
  APPOB->关闭APP();
  移动端->关闭设备();
}

void vexa_task::STOP(const std::string& text) {
  OP_SCOPE();
  END(text);
  tapforge::notify(fmt::format("节点{}停止了所有节点: {}", mynode, text));
  Tool->touchstopfile(text);
  创建同步文件(text);
}

bool vexa_task::健康系统() {
  OP_SCOPE();
  static const TemplateRef ban = tapforge::make_template("tpl1689666921933.png", {0.122, -0.104});
  static const TemplateRef confirm = tapforge::make_template("tpl1693660628972.png", {-0.003, 0.118});
  if (!Tool->exists(ban)) return false;
  TimeECHO("您已禁赛");
  Tool->existsTHENtouch(confirm, "确定禁赛");
  return true;
}

bool vexa_task::健康系统_常用命令() {
  OP_SCOPE();
  if (!健康系统()) return false;
  APPOB->关闭APP();
  return 创建同步文件("检测到健康系统");
}

}  // namespace kelvane
