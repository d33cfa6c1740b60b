// The six companion tasks on a device whose app never comes to the front:
// each ends by its attempt cap, by its time limit on a slow device, or, when
// the device is lost, at the connection test, leaving the node's own sync
// request so that the tasks after it return at once.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "files.h"
#include "wzyd_test_fixture.h"

namespace kelvane {
namespace {

using Task = std::optional<bool> (wzyd_libao::*)(int);

struct TaskCase {
  const char* name;
  Task task;
  const char* attempt;  // the attempt line before its number
  const char* timeout;  // the time-out line before its number
  int cap;
  bool start_a;         // tests for a request before its line, and restarts the app on every call
};

const TaskCase kTasks[] = {
    {"news", &wzyd_libao::营地任务_浏览资讯, "营地任务_浏览资讯", "营地任务_浏览资讯", 10, true},
    {"stream", &wzyd_libao::营地任务_观看赛事, "营地任务_观看赛事", "营地任务_观看赛事", 10, true},
    {"circle", &wzyd_libao::营地任务_圈子签到, "营地任务_圈子签到", "营地任务_圈子签到", 10, true},
    {"test-server coins", &wzyd_libao::体验服礼物, "体验币", "体验服礼物", 10, true},
    {"daily check-in", &wzyd_libao::每日签到任务, "营地每日签到", "营地每日签到", 5, false},
    {"companion coins", &wzyd_libao::营地币兑换碎片, "营地币兑换碎片", "营地币兑换碎片", 5, false},
};

class WzydTasksTest : public testing::WzydFixture {
 protected:
  std::optional<bool> run(const TaskCase& c) { return (runner_.get()->*c.task)(1); }
  std::string own_sync() { return runner_->Tool->独立同步文件(); }
};

TEST_F(WzydTasksTest, TheAppNeverInFrontEndsEachTaskAtItsCap) {
  for (const auto& c : kTasks) {
    SCOPED_TRACE(c.name);
    make_runner();
    device_->comes_forward = false;
    clear_log();
    const int stops = device_->stops, checks = device_->checks;
    EXPECT_EQ(run(c), std::optional<bool>(false));
    EXPECT_TRUE(logged(fmt::format("{}{}", c.attempt, c.cap))) << log();
    EXPECT_FALSE(logged(fmt::format("{}{}", c.attempt, c.cap + 1)));
    EXPECT_FALSE(logged("超时退出"));
    // Start A restarts the app on every call; start B only once it is in front.
    EXPECT_EQ(device_->stops - stops, c.start_a ? c.cap : 0);
    // The device is tested on the calls whose raised number is 3, 7 (and 11,
    // the last call of a cap of 10, whose test comes before the cap's).
    EXPECT_EQ(device_->checks - checks, c.cap == 10 ? 3 : 1);
    EXPECT_FALSE(tapforge::file_exists(own_sync()));
  }
}

TEST_F(WzydTasksTest, ASlowDeviceEndsEachTaskAtItsTimeLimit) {
  for (const auto& c : kTasks) {
    SCOPED_TRACE(c.name);
    make_runner();
    device_->comes_forward = false;
    device_->front_cost = 60;  // each call takes over 150 s: the third is past 300 s
    clear_log();
    EXPECT_EQ(run(c), std::optional<bool>(false));
    EXPECT_TRUE(logged_in_order({fmt::format("{}1", c.attempt), fmt::format("{}2", c.attempt),
                                 fmt::format("{}3超时退出", c.timeout)}))
        << log();
    EXPECT_FALSE(logged(fmt::format("{}4", c.attempt)));
  }
}

TEST_F(WzydTasksTest, ALostDeviceLeavesTheOwnRequestAndTheNextTasksReturnAtOnce) {
  for (const auto& c : kTasks) {
    SCOPED_TRACE(c.name);
    tapforge::removefile(tapforge::独立同步文件(0));
    make_runner();
    faulty_->drop_after(0);
    EXPECT_EQ(run(c), std::optional<bool>(false));
    EXPECT_TRUE(tapforge::file_exists(own_sync()));
    for (const auto& next : kTasks) {
      clear_log();
      const double before = now();
      EXPECT_EQ(run(next), std::optional<bool>(true)) << next.name;
      EXPECT_EQ(now(), before) << next.name;
      // Start A says nothing; start B its attempt line only.
      EXPECT_EQ(logged(next.attempt), !next.start_a) << next.name;
    }
  }
}

}  // namespace
}  // namespace kelvane
