// The hero dictionary over cycle, node, screen shape and mode, and the ranked
// portrait sweep, on a blank device: the position records they leave and
// the touches they make.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "figure.h"
#include "task_test_fixture.h"

namespace kelvane {
namespace {

class HeroChoiceTest : public testing::TaskFixture {};

// The pixel of a recorded position on a W x H screen.
tapforge::Pixel px(double x, double y, int w, int h) { return {w / 2.0 + x * w, h / 2.0 + y * w}; }

TEST_F(HeroChoiceTest, LaneTableByCycleNodeScreenAndMode) {
  struct Case {
    int runstep, node;
    int w, h;
    const char* mode;
    const char* lane;                          // logged main lane
    std::pair<double, double> tab, portrait;   // main records
    std::pair<double, double> rtab, rportrait; // reserve records
  };
  const Case cases[] = {
      // runstep 7 on node 1: index 3, farm lane at cell (2, 3); reserve mid lane at (3, 4).
      {7, 1, 960, 540, "5v5匹配", "发育", {0.037, -0.26}, {-0.362, 0.038}, {-0.069, -0.26}, {-0.267, 0.148}},
      {0, 0, 960, 540, "5v5匹配", "对抗", {-0.314, -0.26}, {0.113, 0.258}, {0.037, -0.26}, {-0.362, 0.038}},
      {5, 1, 960, 540, "5v5匹配", "打野", {-0.194, -0.26}, {0.303, 0.258}, {-0.069, -0.26}, {-0.267, 0.148}},
      // A runstep from a command file may be negative: -3 + 0 is lane 2, not an index of -3.
      {-3, 0, 960, 540, "5v5匹配", "中路", {-0.069, -0.26}, {-0.267, 0.148}, {0.037, -0.26}, {-0.362, 0.038}},
      {-1, 0, 960, 540, "5v5匹配", "游走", {0.18, -0.26}, {-0.077, 0.148}, {0.037, -0.26}, {-0.362, 0.038}},
      // Off 16:9 and in 火焰山 the portraits are the grid's first; the tabs stay.
      {7, 1, 960, 600, "5v5匹配", "发育", {0.037, -0.26}, {-0.457, -0.182}, {-0.069, -0.26}, {-0.457, -0.182}},
      {2, 0, 960, 540, "火焰山", "中路", {-0.069, -0.26}, {-0.457, -0.182}, {0.037, -0.26}, {-0.457, -0.182}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.runstep << "/" << c.node << "/" << c.h << "/" << c.mode);
    auto task = make_task(c.w, c.h);
    task->runstep = c.runstep;
    task->mynode = c.node;
    task->分辨率16v9 = c.h * 16 == c.w * 9;
    task->对战模式 = c.mode;
    clear_log();
    EXPECT_TRUE(task->设置英雄字典());
    EXPECT_TRUE(logged(fmt::format("本次{}对战分路: {}", c.runstep, c.lane))) << log();
    EXPECT_EQ(logged("当前分辨率,不支持自动选择英雄"), !task->分辨率16v9);
    auto expect_record = [&](const char* key, std::pair<double, double> pos) {
      auto record = task->Tool->stored_pos(key);
      ASSERT_TRUE(record) << key;
      const auto want = px(pos.first, pos.second, c.w, c.h);
      EXPECT_NEAR(record->first, want.first, 0.01) << key;
      EXPECT_NEAR(record->second, want.second, 0.01) << key;
    };
    expect_record("参战英雄线路", c.tab);
    expect_record("参战英雄头像", c.portrait);
    expect_record("备战英雄线路", c.rtab);
    expect_record("备战英雄头像", c.rportrait);
  }
}

// A blank device that keeps the taps it was given.
class TapRecorder : public testing::BlankBackend {
 public:
  TapRecorder(int w, int h, std::vector<tapforge::Pixel>* taps) : BlankBackend(w, h), taps_(taps) {}
  bool tap(int x, int y, double) override {
    taps_->push_back({static_cast<double>(x), static_cast<double>(y)});
    return true;
  }

 private:
  std::vector<tapforge::Pixel>* taps_;
};

TEST_F(HeroChoiceTest, RankedSweepAndConfirmOnlyOn16By9) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide);
    const int h = wide ? 540 : 600;
    std::vector<tapforge::Pixel> taps;
    auto task = make_task_on(std::make_unique<TapRecorder>(960, h, &taps));
    task->分辨率16v9 = wide;
    taps.clear();
    task->排位选择英雄();
    if (!wide) {
      EXPECT_TRUE(taps.empty());
      continue;
    }
    // The five portraits along the row, then the confirm button.
    ASSERT_EQ(taps.size(), 6u);
    for (int i = 0; i < 5; ++i) {
      const auto want = px(-0.25 + 0.1 * i, -0.148, 960, h);
      EXPECT_NEAR(taps[i].first, want.first, 1) << i;
      EXPECT_NEAR(taps[i].second, want.second, 1) << i;
    }
    const auto confirm = px(-0.003, 0.193, 960, h);
    EXPECT_NEAR(taps[5].first, confirm.first, 1);
    EXPECT_NEAR(taps[5].second, confirm.second, 1);
  }
}

}  // namespace
}  // namespace kelvane
