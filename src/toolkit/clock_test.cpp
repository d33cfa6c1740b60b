#include "clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "test_support.h"

namespace tapforge {
namespace {

TEST(ClockTest, ScaledClockRunsFasterAndStartsWhereTold) {
  double real = real_now();
  ScaledClock c(100.0, 1000.0, real);
  double t0 = c.now();
  EXPECT_NEAR(t0, 1000.0, 5.0);
  c.sleep(20.0);  // 0.2 s of real time
  double t1 = c.now();
  EXPECT_GE(t1 - t0, 19.0);
  EXPECT_LT(t1 - t0, 200.0);
}

TEST(ClockTest, EnvironmentSetsScaleStartAndAnchor) {
  // An anchor one real second ago at scale 60 puts us a virtual minute past the start.
  std::string anchor = std::to_string(real_now() - 1.0);
  setenv("TAPFORGE_TIME_SCALE", "60", 1);
  setenv("TAPFORGE_TIME_START", "2026-12-15 21:50:00", 1);
  setenv("TAPFORGE_TIME_ANCHOR", anchor.c_str(), 1);
  auto c = ScaledClock::FromEnvironment();
  unsetenv("TAPFORGE_TIME_SCALE");
  unsetenv("TAPFORGE_TIME_START");
  unsetenv("TAPFORGE_TIME_ANCHOR");
  double start = *parse_local_time("2026-12-15 21:50:00");
  EXPECT_NEAR(c->now() - start, 60.0, 10.0);
  EXPECT_EQ(c->scale(), 60.0);
}

// A scale that would stretch a second without end, or a text that is no
// number, is refused with a message instead of being taken at face value.
TEST(ClockTest, TimeScaleOutsideItsRangeIsRefused) {
  struct Case { const char* text; double scale; const char* says; };
  const Case cases[] = {
      {"60", 60, nullptr},          {"0.5", 0.5, nullptr},       {"100000", 100000, nullptr},
      {"1e-12", 0, "outside"},      {"0", 0, "outside"},         {"-5", 0, "outside"},
      {"1e6", 0, "outside"},        {"fast", 0, "not a number"}, {"10x", 0, "not a number"},
      {"inf", 0, "not a number"},   {"nan", 0, "not a number"},  {"", 0, "not a number"},
  };
  for (const auto& c : cases) {
    std::string why;
    auto scale = parse_time_scale(c.text, &why);
    if (!c.says) {
      ASSERT_TRUE(scale) << c.text << ": " << why;
      EXPECT_EQ(*scale, c.scale);
    } else {
      EXPECT_FALSE(scale) << c.text;
      EXPECT_NE(why.find(c.says), std::string::npos) << c.text << " said: " << why;
      EXPECT_NE(why.find("TAPFORGE_TIME_SCALE"), std::string::npos) << why;
    }
  }
  setenv("TAPFORGE_TIME_SCALE", "1e-12", 1);
  ::testing::internal::CaptureStderr();
  auto c = ScaledClock::FromEnvironment();
  std::string said = ::testing::internal::GetCapturedStderr();
  unsetenv("TAPFORGE_TIME_SCALE");
  EXPECT_EQ(c->scale(), 1.0);
  EXPECT_NE(said.find("TAPFORGE_TIME_SCALE=1e-12 is outside"), std::string::npos) << said;
}

TEST(ClockTest, ParsesLocalTimeAndRejectsJunk) {
  auto t = parse_local_time("2026-12-15 21:50:07");
  ASSERT_TRUE(t);
  EXPECT_EQ(format_local(*t, "%Y-%m-%d %H:%M:%S"), "2026-12-15 21:50:07");
  for (const char* bad : {"", "2026-12-15", "2026-13-01 00:00:00", "2026-12-15 21:50:07x", "soon"})
    EXPECT_FALSE(parse_local_time(bad)) << bad;
}

TEST(ClockTest, ManualClockMovesOnlyWhenSlept) {
  testing::ManualClockScope scope;
  double t0 = now();
  EXPECT_EQ(now(), t0);
  sleep(3600);
  EXPECT_EQ(now(), t0 + 3600);
  EXPECT_EQ(local().tm_hour, 11);
}

}  // namespace
}  // namespace tapforge
