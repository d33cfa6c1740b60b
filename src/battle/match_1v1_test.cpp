// The 1v1 match start on the in-process simulated device and a manual clock,
// handed over by matchmaking: the road with the preset hero, a chosen one, or
// none set; steps that are missing or learned wrong; the accept that never
// comes; a game that crashes in the accept loop; the operation's bounds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "battle_test_fixture.h"
#include "clock.h"

namespace kelvane {
namespace {

// The marks of one_v_one.yaml.
struct Road {
  int mode_from = 1;
  int map_from = 1;
  int list_from = 1;
  std::string hero = "预选";
  int accept = 20;
  std::string accepted = "加载";
};

// A device whose game cannot be started again (the first start passes).
class NoRestartBackend : public tapforge::FaultyBackend {
 public:
  using FaultyBackend::FaultyBackend;
  bool start_app(const std::string& p) override { return starts_++ == 0 && FaultyBackend::start_app(p); }

 private:
  int starts_ = 0;
};

class Match1v1Test : public testing::BattleFixture {
 protected:
  void start_road(const Road& r, const std::string& extra = "") {
    const std::string text = marked("one_v_one.yaml", {
                                                         {"from: MODE_FROM", "from: " + std::to_string(r.mode_from)},
                                                         {"from: MAP_FROM", "from: " + std::to_string(r.map_from)},
                                                         {"from: LIST_FROM", "from: " + std::to_string(r.list_from)},
                                                         {"go: HERO", "go: " + r.hero},
                                                         {"seconds: ACCEPT", "seconds: " + std::to_string(r.accept)},
                                                         {"go: ACCEPTED", "go: " + r.accepted},
                                                     });
    start_text(text + extra);
    task_->对战模式 = "1v1人人";
  }
};

TEST_F(Match1v1Test, RoadToTheMatchWithThePresetOrAChosenHero) {
  struct Case {
    const char* name;
    const char* hero;      // where the map leads
    bool choose;           // 选择英雄 beforehand
    bool in_lobby;         // the screen state says 大厅中 at the start
    const char* accepted;  // where the accept leads
    bool chosen;           // a hero was picked on the list
  };
  const Case cases[] = {
      {"preset hero", "预选", false, true, "加载", false},
      {"chosen hero", "预选", true, false, "加载", true},
      {"no default hero", "英雄列表", false, true, "加载", true},
      {"battle without loading", "预选", false, false, "对战", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    road.hero = c.hero;
    road.accepted = c.accepted;
    start_road(road);
    vexa_task& t = *task_;
    t.选择英雄 = c.choose;
    if (c.in_lobby) t.更新界面记录("大厅中");
    EXPECT_FALSE(t.进行人机匹配()) << log();
    EXPECT_EQ(screens().back(), c.accepted) << log();
    EXPECT_TRUE(logged("第1次尝试1v1对局"));
    EXPECT_FALSE(logged("第2次尝试1v1对局")) << log();
    EXPECT_EQ(logged("开始1v1对局.尝试进入大厅"), !c.in_lobby);
    EXPECT_GE(hits("确认匹配", "tpl1689666290543.png"), 1);
    EXPECT_FALSE(sync_requested()) << own_request();

    const bool no_default = std::string(c.hero) == "英雄列表";
    EXPECT_EQ(count("⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ ⚠ "), no_default ? 2 : 0);
    EXPECT_EQ(logged("没有设置1v1默认英雄, 正在尝试设置中, 若设置失败, 请手动设置"), no_default);
    EXPECT_EQ(t.选择英雄, c.chosen);
    EXPECT_EQ(logged("1v1设置新的英雄"), c.chosen);
    EXPECT_EQ(logged("1v1使用预设英雄"), !c.chosen);
    EXPECT_EQ(hits("预选", "tpl1739612974365.png"), c.choose ? 1 : 0);  // pre-select
    EXPECT_EQ(hits("预选", "tpl1739612967697.png"), c.chosen ? 0 : 1);  // the preset's confirm
    EXPECT_EQ(hits("英雄列表", "tpl1689665490071.png"), c.chosen ? 1 : 0) << log();  // lane tab
    EXPECT_EQ(hits("英雄列表", "tpl1701573854122.png"), c.chosen ? 1 : 0);  // portrait
    EXPECT_EQ(hits("英雄列表", "tpl1739614855139.png"), c.chosen ? 1 : 0);  // start
    next_case();
  }
}

// The cycle of a 1v1 match opens no room: room entry returns at once and
// the first touch is the 1v1 road's, and the battle end of the mode follows.
TEST_F(Match1v1Test, CycleNeedsNoRoom) {
  start_road(Road{});
  vexa_task& t = *task_;
  t.选择英雄 = false;
  t.更新界面记录("大厅中");
  // The battle here never ends: the cycle is ended by a request once its
  // battle end has begun.
  device_->on_shot = [this](int) {
    if (logged("开始结束人机匹配:1v1人人")) tapforge::touch同步文件(tapforge::独立同步文件(0), "test");
  };
  t.进行对战循环();
  EXPECT_FALSE(logged("进入对战房间")) << log();
  EXPECT_FALSE(logged("单人进入对战房间"));
  EXPECT_TRUE(logged_in_order({"第1次尝试1v1对局", "1v1使用预设英雄", "开始结束人机匹配:1v1人人"})) << log();
  const auto touched = trace("touch");
  ASSERT_FALSE(touched.empty());
  EXPECT_EQ(touched.front().field("name"), "大厅");
  EXPECT_EQ(touched.front().field("target"), "tpl1723219359665.png");  // 大厅对战图标
  EXPECT_TRUE(visited({"大厅", "对战入口", "1v1模式", "地图", "预选", "匹配中", "确认匹配", "加载"})) << log();
}

TEST_F(Match1v1Test, MissingOrWronglyLearnedStepsRetry) {
  struct Case {
    const char* name;
    int mode_from, map_from, list_from;
    bool stale;        // the 1v1 match entry learned at another entry's place
    bool choose;       // 选择英雄: a failed attempt misses the pre-select, else the preset's confirm
    int attempts;      // the attempt that reaches the match
    bool road_forgot;  // the map's notice and the learned road deleted
    int preset_misses; // attempts that went on without the map and missed the preset's confirm
  };
  const Case cases[] = {
      {"1v1 mode missing once", 2, 1, 1, false, false, 2, false, 0},
      {"map missing twice", 1, 3, 1, false, true, 3, false, 0},
      {"map missing three times", 1, 4, 1, false, false, 4, true, 2},
      {"match entry learned wrong", 1, 1, 1, true, true, 4, true, 0},
      {"hero list missing after the pre-select", 1, 1, 3, false, true, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Road road;
    road.mode_from = c.mode_from;
    road.map_from = c.map_from;
    road.list_from = c.list_from;
    start_road(road);
    vexa_task& t = *task_;
    t.选择英雄 = c.choose;
    // The other entry's zone, (0.3, 0.1), in pixels.
    if (c.stale) t.Tool->store_pos("进入1v1匹配", {768, 366});
    EXPECT_FALSE(t.进行人机匹配()) << log();
    EXPECT_EQ(screens().back(), "加载") << log();
    EXPECT_TRUE(logged(fmt::format("第{}次尝试1v1对局", c.attempts))) << log();
    EXPECT_FALSE(logged(fmt::format("第{}次尝试1v1对局", c.attempts + 1)));
    EXPECT_EQ(count("没有检测到[墨家机关道]界面, 请注意WZ是否又更新了进入人机的界面"), c.road_forgot ? 1 : 0);
    EXPECT_EQ(count("1v1找不到预设确定英雄,哪里出了问题?"), c.preset_misses) << log();
    EXPECT_EQ(count("1v1无法选择英雄,哪里出了问题?"), c.list_from - 1) << log();
    EXPECT_EQ(logged("1v1设置新的英雄"), c.choose);
    if (c.stale) {
      // Only a new search after the deletion finds the real entry.
      EXPECT_EQ(hits("1v1模式", "排位1v1"), 3);
      EXPECT_EQ(hits("1v1模式", "tpl1739612949187.png"), 1);
    }
    // The road is learned again on the attempt that got through.
    for (const char* key : {"大厅对战", "进入1v1模式", "进入1v1匹配"})
      EXPECT_TRUE(t.Tool->stored_pos(key)) << key;
    EXPECT_FALSE(sync_requested());
    next_case();
  }
}

TEST_F(Match1v1Test, AcceptLoopGivesUpAt300OrLeavesAtOnceOnACrash) {
  struct Case {
    const char* name;
    bool crash;
    const char* request;
  };
  const Case cases[] = {
      {"no accept", false, "1v1超时太久,退出匹配"},
      {"game crashed and cannot start", true, "无法打开游戏, 可能闪退"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoRestartBackend* device = nullptr;
    wrap_backend = [&](std::unique_ptr<tapforge::Backend> inner) {
      auto wrapped = std::make_unique<NoRestartBackend>(std::move(inner));
      device = wrapped.get();
      return std::unique_ptr<tapforge::Backend>(std::move(wrapped));
    };
    Road road;
    road.accept = c.crash ? 40 : 99999;
    start_road(road, c.crash ? "events: [{visit: 确认匹配, crash: com.tencent.tmgp.sgame}]\n" : "");
    ASSERT_TRUE(device);
    vexa_task& t = *task_;
    t.选择英雄 = false;
    t.更新界面记录("大厅中");
    const double start = tapforge::now();
    EXPECT_TRUE(t.进行人机匹配()) << log();
    const double took = tapforge::now() - start;
    // Sync handling reads the reason of the last request.
    EXPECT_NE(own_request().find(c.request), std::string::npos) << own_request();
    if (c.crash) {
      EXPECT_EQ(own_request().find("1v1超时太久"), std::string::npos) << own_request();
      // The look for the button and the touch at its place, then no more.
      EXPECT_LE(touches_on("launcher", true), 1) << log();
      EXPECT_LT(took, 200) << log();
    } else {
      // The road, 10 s, then the 300 s of the loop.
      EXPECT_GT(took, 300);
      EXPECT_LT(took, 400);
      EXPECT_FALSE(logged("无法打开游戏, 可能闪退"));
    }
    wrap_backend = nullptr;
    next_case();
  }
}

TEST_F(Match1v1Test, AttemptsEndAt600SecondsOrAfterTheHundredthRetry) {
  for (bool by_steps : {false, true}) {
    SCOPED_TRACE(by_steps ? "steps" : "time");
    Road road;
    road.mode_from = 1000000;  // the battle entry never shows the 1v1 mode
    start_road(road);
    vexa_task& t = *task_;
    t.更新界面记录("大厅中");
    const double start = tapforge::now();
    if (by_steps) {
      t.Tool->timelimit("开始1v1对局", 600, true);
      EXPECT_TRUE(t.开始1v1对局(100)) << log();
      EXPECT_TRUE(logged("第101次尝试1v1对局"));
      EXPECT_FALSE(logged("第102次尝试1v1对局"));
      EXPECT_NE(own_request().find("开始1v1对局.运行.101.次...........超时"), std::string::npos) << own_request();
      EXPECT_LT(tapforge::now() - start, 100);
    } else {
      EXPECT_TRUE(t.进行人机匹配()) << log();
      const double took = tapforge::now() - start;
      EXPECT_GE(took, 600);
      EXPECT_LT(took, 700);
      EXPECT_NE(own_request().find("...........超时"), std::string::npos) << own_request();
      EXPECT_NE(own_request().find("开始1v1对局.运行."), std::string::npos) << own_request();
    }
    EXPECT_FALSE(visited({"1v1模式"}));
    next_case();
  }
}

}  // namespace
}  // namespace kelvane
