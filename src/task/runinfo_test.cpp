#include "runinfo.h"

#include <gtest/gtest.h>

#include <functional>

#include "files.h"
#include "log.h"
#include "test_support.h"

namespace kelvane {
namespace {

// Collects the log entries written while it lives.
class LogCapture {
 public:
  LogCapture() {
    tapforge::set_log_console(false);
    tapforge::set_log_file(dir_.file("log.txt"));
  }
  ~LogCapture() {
    tapforge::set_log_file("");
    tapforge::set_log_console(true);
  }
  std::string text() {
    std::string s;
    tapforge::read_whole_file(dir_.file("log.txt"), &s);
    return s;
  }

 private:
  tapforge::testing::TempDir dir_;
};

vexa_runinfo record(const std::function<void(vexa_runinfo&)>& change = nullptr) {
  vexa_runinfo r;
  r.组队模式 = false;
  r.对战模式 = "5v5匹配";
  r.青铜段位 = false;
  r.标准模式 = false;
  if (change) change(r);
  return r;
}

TEST(RunInfoCompare, TableOfRecordPairs) {
  struct Case {
    const char* what;
    std::function<void(vexa_runinfo&)> mine, other;
    bool same;
    const char* message;  // printed line, or "" for none
  };
  const std::vector<Case> cases = {
      {"only touch mode differs", [](auto& r) { r.触摸对战 = true; }, nullptr, true, ""},
      {"owner, window, cut-off and counters never count",
       [](auto& r) {
         r.房主 = false;
         r.对战时间 = {8, 22};
         r.限时组队时间 = 12;
         r.runstep = 40;
         r.jinristep = 3;
       },
       nullptr, true, ""},
      {"bot match, bronze differs", [](auto& r) { r.青铜段位 = true; }, nullptr, false,
       "RUNINFO:青铜段位变化->True"},
      {"bot match, bronze differs the other way", nullptr, [](auto& r) { r.青铜段位 = true; }, false,
       "RUNINFO:青铜段位变化->False"},
      {"bot match, standard differs", [](auto& r) { r.标准模式 = true; }, nullptr, false,
       "RUNINFO:标准模式变化->True"},
      {"team mode differs before the mode is looked at",
       [](auto& r) { r.组队模式 = true; r.对战模式 = "火焰山"; }, nullptr, false, "RUNINFO:组队模式变化->True"},
      {"mode differs", [](auto& r) { r.对战模式 = "火焰山"; }, nullptr, false, "RUNINFO:对战模式变化->火焰山"},
      {"ranked ignores the difficulty",
       [](auto& r) { r.对战模式 = "5v5排位"; r.青铜段位 = true; },
       [](auto& r) { r.对战模式 = "5v5排位"; }, true, ""},
      {"a mode outside the table",
       [](auto& r) { r.对战模式 = "自定义"; r.青铜段位 = true; },
       [](auto& r) { r.对战模式 = "自定义"; }, true, "RUNINFO:对战参数没有变化"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    vexa_runinfo mine = record(c.mine), other = record(c.other);
    EXPECT_EQ(mine.compare(other), c.same) << c.what;
    const std::string text = log.text();
    if (*c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << c.what << "\n" << text;
    } else {
      EXPECT_EQ(text.find("RUNINFO"), std::string::npos) << c.what << "\n" << text;
    }
  }
}

TEST(RunInfoPrint, OneLinePerParameterInTableOrder) {
  vexa_runinfo r;
  r.组队模式 = true;
  r.房主 = false;
  r.对战模式 = "5v5匹配";
  r.对战时间 = {0.02, 23.98};
  r.限时组队时间 = 7.456;
  r.runstep = 12;
  r.jinristep = 0;
  r.青铜段位 = true;
  EXPECT_EQ(r.info_lines(), (std::vector<std::string>{
                                "RUNINFO",
                                "\t 组队模式 = True",
                                "\t 房主 = False",
                                "\t 对战模式 = 5v5匹配",
                                "\t 对战时间 = [0.02,23.98]",
                                "\t 限时组队时间 = 7.46",
                                "\t runstep = 12",
                                "\t jinristep = 0",
                                "\t 青铜段位 = True",
                                "\t 标准模式 = False",
                                "\t 触摸对战 = False",
                            }));
  r.对战时间 = {5.0, 23};
  r.限时组队时间 = 23;
  EXPECT_EQ(r.info_lines()[4], "\t 对战时间 = [5,23]");
  EXPECT_EQ(r.info_lines()[5], "\t 限时组队时间 = 23");
}

TEST(RunInfoPrint, TimeInMinutesSinceTheLastRestart) {
  tapforge::testing::ManualClockScope clock;
  LogCapture log;
  vexa_runinfo r;
  r.jinristep = 3;
  r.对战模式 = "火焰山";
  clock.clock().advance(600);
  r.printtime(true);  // restarts quietly
  clock.clock().advance(90);
  r.printtime();
  r.printtime();
  const std::string text = log.text();
  EXPECT_NE(text.find("TIMEINFO第[3]局[火焰山]用时[1.5 分钟]"), std::string::npos) << text;
  EXPECT_NE(text.find("TIMEINFO第[3]局[火焰山]用时[0.0 分钟]"), std::string::npos) << text;
  EXPECT_EQ(text.find("11.5 分钟"), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvane
