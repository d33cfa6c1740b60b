#include "node_status.h"

#include <gtest/gtest.h>

#include <sstream>

#include "value.h"

namespace kelvane {
namespace {

// "DAY:BATTLES:GIFTS ..." as a history.
std::vector<DayCount> parse_days(const std::string& text) {
  std::vector<DayCount> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const size_t a = word.find(':'), b = word.rfind(':');
    out.push_back({word.substr(0, a), std::stoi(word.substr(a + 1, b - a - 1)), std::stoi(word.substr(b + 1))});
  }
  return out;
}

// The week rolls over by the newest day: a day's entry is replaced, a new day
// is added, days more than a week before the newest fall away.
TEST(NodeStatusHistory, RecordDayKeepsTheLastWeek) {
  struct Case {
    const char* what;
    const char* before;
    const char* today;
    const char* after;
  } cases[] = {
      {"first day", "", "2026-12-15:1:0", "2026-12-15:1:0"},
      {"same day replaced", "2026-12-15:1:0", "2026-12-15:4:2", "2026-12-15:4:2"},
      {"next day added", "2026-12-15:4:2", "2026-12-16:0:0", "2026-12-15:4:2 2026-12-16:0:0"},
      {"the eighth day drops the first",
       "2026-12-09:1:1 2026-12-10:2:1 2026-12-11:3:1 2026-12-12:4:1 2026-12-13:5:1 2026-12-14:6:1 2026-12-15:7:1",
       "2026-12-16:8:1",
       "2026-12-10:2:1 2026-12-11:3:1 2026-12-12:4:1 2026-12-13:5:1 2026-12-14:6:1 2026-12-15:7:1 2026-12-16:8:1"},
      {"a week away leaves only the new day", "2026-12-08:9:9 2026-12-09:9:9", "2026-12-16:1:0", "2026-12-16:1:0"},
      {"over the turn of a month and a year", "2026-12-25:1:0 2026-12-26:2:0", "2027-01-01:3:0",
       "2026-12-26:2:0 2027-01-01:3:0"},
      {"a clock set back keeps the order", "2026-12-15:1:0 2026-12-16:2:0", "2026-12-14:5:0",
       "2026-12-14:5:0 2026-12-15:1:0 2026-12-16:2:0"},
      {"no date is no day", "2026-12-15:1:0 yesterday:2:0", "2026-02-30:3:0", "2026-12-15:1:0"},
  };
  for (const auto& c : cases) {
    auto h = parse_days(c.before);
    record_day(&h, parse_days(c.today).front());
    EXPECT_EQ(h, parse_days(c.after)) << c.what;
  }
  EXPECT_EQ(shift_day("2026-12-31", 1), "2027-01-01");
  EXPECT_EQ(shift_day("2028-03-01", -1), "2028-02-29");
}

// A node that starts again on a day an earlier run counted adds its counts
// to that run's; its later days start from nothing.
TEST(NodeStatusHistory, RestartedRunAddsToTheEarlierRunsDay) {
  DayHistory h;
  h.resume(parse_days("2026-12-14:7:3 2026-12-15:5:1"));
  EXPECT_EQ(h.update("2026-12-15", 0, 0), parse_days("2026-12-14:7:3 2026-12-15:5:1"));
  EXPECT_EQ(h.update("2026-12-15", 2, 1), parse_days("2026-12-14:7:3 2026-12-15:7:2"));
  h.update("2026-12-16", 1, 0);
  EXPECT_EQ(h.days(), parse_days("2026-12-14:7:3 2026-12-15:7:2 2026-12-16:1:0"));
}

// A status file of an older version (none of the newer keys) still reads;
// the history goes through the file and back; a broken history is refused
// by name, as any other field.
TEST(NodeStatusHistory, FileKeepsTheHistoryAndOldFilesRead) {
  auto old = tapforge::parse_yaml("node: 1\npid: 42\nscreen: 房间中\nrun_status: 对战状态\ncycles_today: 3\n", nullptr);
  ASSERT_TRUE(old);
  auto s = NodeStatus::from_value(*old);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->screen, "房间中");
  EXPECT_TRUE(s->shown.empty());
  EXPECT_TRUE(s->history.empty());

  NodeStatus n;
  n.shown = "加载中";
  n.mode = "5v5匹配";
  n.difficulty = "青铜 快速";
  n.gifts_today = 2;
  n.missing_images = 3;
  n.images_total = 224;
  n.history = parse_days("2026-12-14:7:3 2026-12-15:5:1");
  auto back = tapforge::parse_yaml(tapforge::to_yaml(n.to_value()), nullptr);
  ASSERT_TRUE(back);
  auto r = NodeStatus::from_value(*back);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->history, n.history);
  EXPECT_EQ(r->to_value(), n.to_value());

  for (const char* bad : {"history: 3", "history: [{day: 2026-12-15, battles: -1, gifts: 0}]",
                          "history: [{day: someday, battles: 1, gifts: 0}]", "history: [[1, 2]]"}) {
    auto v = tapforge::parse_yaml(bad, nullptr);
    ASSERT_TRUE(v) << bad;
    std::string why;
    EXPECT_FALSE(NodeStatus::from_value(*v, &why)) << bad;
    EXPECT_EQ(why.rfind("history: ", 0), 0u) << why;
  }
}

}  // namespace
}  // namespace kelvane
