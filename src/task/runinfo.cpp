#include "runinfo.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "clock.h"
#include "log.h"

namespace kelvane {

using tapforge::TimeECHO;

std::string number_text(double d) {
  if (d == 0) return "0";  // never "-0"
  return fmt::format("{}", d);
}

vexa_runinfo::vexa_runinfo() : start_time(tapforge::now()) {}

std::vector<std::string> vexa_runinfo::info_lines() const {
  std::string window = "[";
  for (size_t i = 0; i < 对战时间.size(); ++i) window += (i ? "," : "") + number_text(对战时间[i]);
  window += "]";
  return {
      "RUNINFO",
      fmt::format("\t 组队模式 = {}", bool_text(组队模式)),
      fmt::format("\t 房主 = {}", bool_text(房主)),
      fmt::format("\t 对战模式 = {}", 对战模式),
      fmt::format("\t 对战时间 = {}", window),
      fmt::format("\t 限时组队时间 = {}", number_text(std::round(限时组队时间 * 100) / 100)),
      fmt::format("\t runstep = {}", runstep),
      fmt::format("\t jinristep = {}", jinristep),
      fmt::format("\t 青铜段位 = {}", bool_text(青铜段位)),
      fmt::format("\t 标准模式 = {}", bool_text(标准模式)),
      fmt::format("\t 触摸对战 = {}", bool_text(触摸对战)),
  };
}

void vexa_runinfo::printinfo() const {
  for (const auto& line : info_lines()) TimeECHO(line);
}

void vexa_runinfo::printtime(bool init) {
  double t = tapforge::now();
  if (!init) {
    TimeECHO(fmt::format("TIMEINFO第[{}]局[{}]用时[{:.1f} 分钟]", jinristep, 对战模式,
                         (t - start_time) / 60.0));
  }
  start_time = t;
}

bool vexa_runinfo::compare(const vexa_runinfo& other) const {
  if (组队模式 != other.组队模式) {
    TimeECHO(fmt::format("RUNINFO:组队模式变化->{}", bool_text(组队模式)));
    return false;
  }
  if (对战模式 != other.对战模式) {
    TimeECHO(fmt::format("RUNINFO:对战模式变化->{}", 对战模式));
    return false;
  }
  // Only the bot match has a difficulty to compare.
  static const std::vector<std::string> mode_only = {"5v5排位", "人机闯关", "模拟战", "火焰山",
                                                     "梦境大乱斗", "1v1人人", "3v3匹配"};
  if (std::find(mode_only.begin(), mode_only.end(), 对战模式) != mode_only.end()) return true;
  if (对战模式.find("5v5匹配") != std::string::npos) {
    if (青铜段位 != other.青铜段位) {
      TimeECHO(fmt::format("RUNINFO:青铜段位变化->{}", bool_text(青铜段位)));
      return false;
    }
    if (标准模式 != other.标准模式) {
      TimeECHO(fmt::format("RUNINFO:标准模式变化->{}", bool_text(标准模式)));
      return false;
    }
    return true;
  }
  TimeECHO("RUNINFO:对战参数没有变化");
  return true;
}

}  // namespace kelvane
