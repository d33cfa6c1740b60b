// Gifts of the simulated account: collected by touches, counted per day,
// renewed at their hour, kept across crashes and reboots, and the pages
// that change once they are collected.
#include "simulator.h"

#include <opencv2/core.hpp>

#include "sim_fixture.h"

namespace kelvane::sim {
namespace {

class SimulatorGiftsTest : public testing::SimFixture {
 protected:
  // The clock starts at 10:00; the shop renews at 05:00, the team shop at midnight.
  Simulator& start_shop() {
    Simulator& sim = start(R"(
apps: {g: {start: 商城}}
templates: {sizes: {free.png: [80, 40], claimed.png: [80, 40], more.png: [80, 40], any.png: [80, 40]}}
gifts:
  商城免费: {renew: 5}
  战队: {times: 2}
  活动: {times: unlimited}
screens:
  商城:
    show:
      - {image: free.png, at: [-0.2, 0], available: 商城免费}
      - {image: claimed.png, at: [-0.2, 0], used: 商城免费}
      - {image: more.png, at: [0, 0]}
      - {image: any.png, at: [0.2, 0]}
    touch:
      - {on: free.png, collect: 商城免费, raise: 点击继续}
      - {on: more.png, collect: 战队, go: 战队页}
      - {on: any.png, collect: 活动}
    popups: [活动公告]
  战队页:
    touch: [{zone: [0, 0], radius: 1, go: 商城}]
popups:
  点击继续:
    show: [{image: cont.png, at: [0, 0.2]}]
    touch: [{on: cont.png, close: true}]
  活动公告:
    available: 活动
    show: [{image: note.png, at: [0, -0.2]}]
    touch: [{on: note.png, close: true}]
)");
    EXPECT_TRUE(sim.start_app("g"));
    return sim;
  }
  // Back on the shop with its pop-ups closed, then a touch at (x, y).
  void claim(Simulator& sim, double x, double y) {
    if (sim.screen_name() != "商城") tap_at(0, 0);
    while (!sim.popups().empty()) tap_at(0, sim.popups().back() == "点击继续" ? 0.2 : -0.2);
    ASSERT_EQ(sim.screen_name(), "商城");
    tap_at(x, y);
  }
  int collected(const std::string& gift) {
    int n = 0;
    for (const auto& e : trace_of("gift"))
      if (e.field("name") == gift && e.field("action") == "collect") ++n;
    return n;
  }
  int used_up_hits(const std::string& gift) {
    int n = 0;
    for (const auto& e : trace_of("gift"))
      if (e.field("name") == gift && e.field("action") == "used_up") ++n;
    return n;
  }
};

TEST_F(SimulatorGiftsTest, CollectedUpToTheDaysCountThenUsedUpHitsChangeNothing) {
  Simulator& sim = start_shop();
  struct Case {
    const char* gift;
    double x, y;  // recorded position of its button
    int taps, collected, used_up;
  };
  for (const Case c : {Case{"商城免费", -0.2, 0, 3, 1, 0}, Case{"战队", 0, 0, 3, 2, 1}, Case{"活动", 0.2, 0, 5, 5, 0}}) {
    SCOPED_TRACE(c.gift);
    for (int i = 0; i < c.taps; ++i) claim(sim, c.x, c.y);
    EXPECT_EQ(collected(c.gift), c.collected);
    // The shop's button is gone once collected: nothing to hit.
    EXPECT_EQ(used_up_hits(c.gift), c.used_up);
    EXPECT_EQ(sim.gift_count(c.gift), c.collected);
    EXPECT_EQ(last("gift").field("count"), std::to_string(c.collected));
  }
  // A used-up gift's rule does not move the screen.
  EXPECT_EQ(sim.screen_name(), "商城");
}

TEST_F(SimulatorGiftsTest, CollectionRaisesItsPageAndChangesTheScreen) {
  Simulator& sim = start_shop();
  EXPECT_EQ(sim.popups(), (std::vector<std::string>{"活动公告"}));
  tap_at(0, -0.2);  // the notice closes
  const cv::Mat before = *sim.screenshot();
  tap_at(-0.2, 0);
  EXPECT_EQ(sim.popups(), (std::vector<std::string>{"点击继续"}));
  tap_at(0, 0.2);
  EXPECT_TRUE(sim.popups().empty());
  const cv::Mat after = *sim.screenshot();
  EXPECT_GT(cv::norm(before, after, cv::NORM_L1), 0);
  // The claimed mark shows where the button was; touching it collects nothing.
  tap_at(-0.2, 0);
  EXPECT_EQ(last("touch").field("rule"), "");
  EXPECT_EQ(collected("商城免费"), 1);
  EXPECT_EQ(used_up_hits("商城免费"), 0);
}

TEST_F(SimulatorGiftsTest, TheAccountKeepsItsGiftsAcrossCrashesAndReboots) {
  Simulator& sim = start_shop();
  claim(sim, 0, 0);
  ASSERT_EQ(sim.gift_count("战队"), 1);
  ASSERT_TRUE(sim.stop_app("g"));
  ASSERT_TRUE(sim.reboot());
  wait(60);
  ASSERT_TRUE(sim.start_app("g"));
  EXPECT_EQ(sim.gift_count("战队"), 1);
  // The team shop has one left.
  claim(sim, 0, 0);
  claim(sim, 0, 0);
  EXPECT_EQ(sim.gift_count("战队"), 2);
  EXPECT_EQ(used_up_hits("战队"), 1);
}

TEST_F(SimulatorGiftsTest, EachGiftRenewsAtItsOwnHour) {
  Simulator& sim = start_shop();
  claim(sim, -0.2, 0);
  claim(sim, 0, 0);
  claim(sim, 0, 0);
  ASSERT_EQ(sim.gift_count("商城免费"), 1);
  ASSERT_EQ(sim.gift_count("战队"), 2);
  wait_until(15 * 3600);  // 01:00 the next day: the team shop renewed, the shop not yet
  EXPECT_EQ(sim.gift_count("战队"), 0);
  EXPECT_EQ(sim.gift_count("商城免费"), 1);
  wait_until(19 * 3600 + 60);  // past 05:00
  EXPECT_EQ(sim.gift_count("商城免费"), 0);
  claim(sim, -0.2, 0);
  EXPECT_EQ(collected("商城免费"), 2);
}

TEST_F(SimulatorGiftsTest, ScenarioErrorsNameTheGift) {
  std::string error;
  EXPECT_FALSE(parse_scenario("apps: {g: {start: A}}\nscreens:\n  A:\n    show: [{image: a.png, at: [0, 0]}]\n"
                              "    touch: [{on: a.png, collect: 无}]\n",
                              "t.yaml", &error));
  EXPECT_NE(error.find("no gift named 无"), std::string::npos) << error;
  EXPECT_FALSE(parse_scenario("apps: {g: {start: A}}\ngifts: {x: {times: 0}}\nscreens: {A: {}}\n", "t.yaml", &error));
  EXPECT_NE(error.find("gifts.x.times"), std::string::npos) << error;
  EXPECT_FALSE(parse_scenario("apps: {g: {start: A}}\ngifts: {x: {}}\nscreens:\n  A:\n"
                              "    show: [{image: a.png, at: [0, 0]}]\n    touch: [{on: a.png, raise: p}]\n",
                              "t.yaml", &error));
  EXPECT_NE(error.find("raise: needs collect"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelvane::sim
