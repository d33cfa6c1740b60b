#include "timers.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tapforge {
namespace {

TEST(TimersTest, TimelimitStartsExpiresAndRestarts) {
  testing::ManualClockScope scope;
  TimeDict td;
  EXPECT_TRUE(timelimit(td, "never", 100));  // never started: expired at first check
  EXPECT_FALSE(timelimit(td, "never", 100));  // and restarted by it
  EXPECT_FALSE(timelimit(td, "t", 60, true));
  tapforge::sleep(60);
  EXPECT_FALSE(timelimit(td, "t", 60));        // not more than the limit yet
  tapforge::sleep(1);
  EXPECT_TRUE(timelimit(td, "t", 60, false, false));
  EXPECT_TRUE(timelimit(td, "t", 60));         // no reset last time: still expired
  EXPECT_FALSE(timelimit(td, "t", 60));        // reset by the previous check
  td["t"] = 0;                                  // writing 0 forces expiry
  EXPECT_TRUE(timelimit(td, "t", 60));
}

TEST(TimersTest, HourInSpanTable) {
  struct Case { double hour, a, b, want; };
  const Case cases[] = {
      {10, 8, 22, 0},      {8, 8, 22, 0},       {22, 8, 22, 0},     {7, 8, 22, 1},
      {23, 8, 22, 9},      {0.5, 8, 22, 7.5},   {23, 22, 2, 0},     {1, 22, 2, 0},
      {2, 22, 2, 0},       {3, 22, 2, 19},      {21, 22, 2, 1},     {12, 0, 24, 0},
      {5, 5, 5, 0},        {6, 5, 5, 23},       {0.02, 0, 0.01, 23.98},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(hour_in_span_at(c.hour, c.a, c.b), c.want, 1e-9) << c.hour << " in " << c.a << "-" << c.b;
}

TEST(TimersTest, HourOfDayFollowsTheClock) {
  testing::ManualClockScope scope;  // 10:00:00
  EXPECT_EQ(time_getHMS(), std::make_tuple(10, 0, 0));
  tapforge::sleep(5 * 3600 + 30 * 60 + 7);
  EXPECT_EQ(time_getHMS(), std::make_tuple(15, 30, 7));
  EXPECT_EQ(hour_in_span(8, 22), 0);
  EXPECT_NEAR(hour_in_span(16, 22), 0.5 - 7 / 3600.0, 1e-9);
}

}  // namespace
}  // namespace tapforge
