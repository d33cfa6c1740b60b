// vexa_runinfo: a copy of the run parameters of one battle cycle.
//
// The main loop keeps one for this cycle and one for the last: it prints them,
// times the cycle, and compares the two to learn whether the parameters changed
// enough to go back to the lobby first. A record only holds values; the task
// fills it (vexa_task::构建循环参数) before it is used.
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// The battle modes the system knows. The run-mode file may set any text; the
// main loop plays only some of these.
inline const std::vector<std::string>& 对战模式列表() {
  static const std::vector<std::string> modes = {"5v5匹配", "5v5排位", "人机闯关", "火焰山",
                                                 "模拟战",  "梦境大乱斗", "1v1人人", "3v3匹配"};
  return modes;
}

class vexa_runinfo {
 public:
  // The fields take their initial values and the start time is now.
  vexa_runinfo();

  // The ten run parameters, in the order they are copied and printed.
  bool 组队模式 = false;
  bool 房主 = true;
  std::string 对战模式 = "5v5匹配";
  std::vector<double> 对战时间 = {5.0, 23};  // [start, end], hours of the day
  double 限时组队时间 = 7;
  int runstep = -1;
  int jinristep = -1;
  bool 青铜段位 = true;
  bool 标准模式 = false;
  bool 触摸对战 = false;

  double start_time;  // seconds since the epoch

  // "RUNINFO" and one line per parameter.
  void printinfo() const;
  std::vector<std::string> info_lines() const;
  // With init, restarts the start time only; otherwise prints the time since
  // the start in minutes, then restarts it.
  void printtime(bool init = false);
  // True when a cycle run with this record needs no return to the lobby after
  // a cycle run with `other`; a difference that matters is printed.
  bool compare(const vexa_runinfo& other) const;
};

// Python's spelling of a boolean, as the logs show it.
inline const char* bool_text(bool b) { return b ? "True" : "False"; }
// A number in its shortest decimal form (5 for 5.0, 0.02 for 0.02).
std::string number_text(double d);

}  // namespace kelvane
