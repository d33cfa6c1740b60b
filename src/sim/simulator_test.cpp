// Screens, touches, pop-ups and frames of the simulated device.
#include "simulator.h"

#include <opencv2/imgproc.hpp>

#include "files.h"
#include "sim_fixture.h"
#include "template_set.h"

namespace kelvane::sim {
namespace {

class SimulatorTest : public testing::SimFixture {};

TEST_F(SimulatorTest, ElementBoxesHoldTheirEdges) {
  Simulator& sim = start(R"(
apps: {g: {start: A}}
templates: {sizes: {b.png: [100, 40]}}
screens:
  A:
    show:
      - {image: b.png, at: [0, 0]}
      - {image: b.png, id: small, at: [0.25, 0.1], resolution: [1920, 1080]}
    touch: [{on: b.png}, {on: small}]
)");
  ASSERT_TRUE(sim.start_app("g"));
  // b.png: 100x40 centred on (480, 270). small: drawn at half size, 50x20
  // centred on (720, 366).
  struct Case {
    int x, y;
    const char* rule;  // "" for no rule
  } cases[] = {
      {430, 250, "0"}, {530, 290, "0"}, {430, 290, "0"}, {530, 250, "0"}, {480, 270, "0"},
      {429, 270, ""},  {531, 270, ""},  {480, 249, ""},  {480, 291, ""},
      {695, 356, "1"}, {745, 376, "1"}, {694, 366, ""},  {746, 366, ""},  {720, 377, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sim.tap(c.x, c.y));
    TraceEntry touch = last("touch");
    EXPECT_EQ(touch.field("rule"), c.rule) << c.x << "," << c.y;
    EXPECT_EQ(touch.field("x"), std::to_string(c.x));
    EXPECT_EQ(touch.field("name"), "A");
  }
  EXPECT_EQ(trace_of("touch").size(), std::size(cases));  // misses are recorded too
  EXPECT_EQ(sim.screen_name(), "A");
}

TEST_F(SimulatorTest, ShowScreenArrivesAsAUserWouldGoThere) {
  Simulator& sim = start(R"(
apps: {g: {start: A, load: 5}, h: {start: C}}
screens:
  A: {app: g, touch: [{zone: [0, 0], radius: 1, go: B}]}
  B: {app: g, popups: [P]}
  C: {app: h}
popups:
  P: {touch: [{zone: [0, 0], radius: 1, close: true}]}
events:
  - {visit: B, count: 1, popup: P}
)");
  // From the launcher, a stopped app comes up at once on the screen asked for,
  // without its loading frame; its pop-ups and visit events follow.
  ASSERT_TRUE(sim.show_screen("B"));
  EXPECT_EQ(sim.screen_name(), "B");
  EXPECT_EQ(sim.front_app(), "g");
  EXPECT_EQ(sim.popups(), (std::vector<std::string>{"P", "P"}));
  // Another app's screen brings that app forward; the first keeps its screen.
  ASSERT_TRUE(sim.show_screen("C"));
  EXPECT_EQ(sim.front_app(), "h");
  ASSERT_TRUE(sim.start_app("g"));
  EXPECT_EQ(sim.screen_name(), "B");
  EXPECT_FALSE(sim.show_screen("nowhere"));
  EXPECT_EQ(screens(), (std::vector<std::string>{"launcher", "B", "C", "B"}));
}

TEST_F(SimulatorTest, ZoneRadiusIsAFractionOfTheWidth) {
  Simulator& sim = start(R"(
device: {resolution: [1280, 720]}
apps: {g: {start: A}}
screens:
  A: {touch: [{zone: [-0.25, 0.1], radius: 0.05}]}
)");
  ASSERT_TRUE(sim.start_app("g"));
  // Centre (320, 488); reach 0.05 * 1280 = 64 pixels.
  struct Case {
    int x, y;
    bool hit;
  } cases[] = {
      {384, 488, true}, {385, 488, false}, {320, 424, true}, {320, 423, false},
      {365, 533, true}, {366, 534, false}, {256, 488, true}, {255, 488, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sim.tap(c.x, c.y));
    EXPECT_EQ(last("touch").field("rule"), c.hit ? "0" : "") << c.x << "," << c.y;
  }
}

TEST_F(SimulatorTest, FromCountsHitsOfTheTargetOverTheWholeRun) {
  Simulator& sim = start(R"(
apps: {g: {start: A}}
screens:
  A:
    show: [{image: b.png, at: [0, 0]}]
    touch: [{on: b.png, from: 3, go: C}, {on: b.png, go: B}]
  B: {touch: [{zone: [0, 0], radius: 1, go: A}]}
  C: {}
)");
  ASSERT_TRUE(sim.start_app("g"));
  tap_at(0, 0);      // 1st hit: B
  tap_at(0, 0);      // back to A
  tap_at(0.4, 0.2);  // a miss in A does not count
  tap_at(0, 0);      // 2nd hit: B
  tap_at(0, 0);
  tap_at(0, 0);      // 3rd hit: the first rule now applies
  EXPECT_EQ(screens(), (std::vector<std::string>{"launcher", "A", "B", "A", "B", "A", "C"}));
  EXPECT_EQ(last("touch").field("rule"), "0");
  EXPECT_EQ(last("touch").field("go"), "C");
}

TEST_F(SimulatorTest, SwipeRulesApplyWhereTheSwipeStartsAndCountApartFromTouches) {
  Simulator& sim = start(R"(
apps: {g: {start: A}}
screens:
  A:
    show: [{image: list.png, at: [0, 0]}]
    touch: [{on: list.png}]
    swipe: [{on: list.png, from: 2, go: B}, {zone: [0.3, 0.1], id: corner, go: C}]
  B: {}
  C: {}
)");
  ASSERT_TRUE(sim.start_app("g"));
  tap_at(0, 0);  // a touch is no swipe hit
  cv::Point from = pixel(0, 0);
  sim.swipe(from.x, from.y, from.x, from.y + 200);  // 1st swipe hit: not yet
  EXPECT_EQ(screens().back(), "A");
  EXPECT_TRUE(last("swipe").field("rule").empty());
  cv::Point elsewhere = pixel(-0.3, -0.2);
  sim.swipe(elsewhere.x, elsewhere.y, from.x, from.y);  // from nothing: nothing
  sim.swipe(from.x, from.y, from.x, from.y + 200);      // 2nd: the rule applies
  EXPECT_EQ(screens().back(), "B");
  EXPECT_EQ(last("swipe").field("go"), "B");
  EXPECT_EQ(last("swipe").field("target"), "list.png");
  EXPECT_EQ(trace_of("touch").size(), 1u);
}

// Where a touch or swipe starts says what it was aimed at, rule or not; it
// lasts its duration on the clock.
TEST_F(SimulatorTest, GesturesLastTheirDurationAndNameTheElementUnderTheirStart) {
  Simulator& sim = start(R"(
apps: {g: {start: A}}
templates: {sizes: {a.png: [100, 40], b.png: [100, 40], p.png: [60, 30]}}
screens:
  A:
    show:
      - {image: a.png, at: [0, 0]}
      - {image: b.png, at: [0.05, 0]}
      - {image: c.png, at: [-0.3, -0.2]}
    touch: [{on: a.png}, {zone: [0.3, 0.2], id: corner}]
    swipe: [{on: c.png}]
popups:
  P: {show: [{image: p.png, at: [0.3, -0.2]}], touch: [{on: p.png, close: true}]}
)");
  ASSERT_TRUE(sim.start_app("g"));
  const cv::Point a = pixel(-0.04, 0), ab = pixel(0.02, 0), corner = pixel(0.3, 0.2), c = pixel(-0.3, -0.2);
  struct Case {
    const char* what;
    bool swipe;
    cv::Point at;
    double duration;
    const char* element;  // "" for none
    const char* rule;
  } cases[] = {
      {"a.png alone", false, a, 0, "a.png", "0"},
      {"where b.png lies over a.png", false, ab, 0.2, "b.png", "0"},
      {"a zone with no element", false, corner, 0.05, "", "1"},
      {"a swipe from c.png", true, c, 0.5, "c.png", "0"},
      {"a swipe from a.png, no swipe rule", true, a, 0.3, "a.png", ""},
  };
  for (const Case& k : cases) {
    const double before = tapforge::now();
    if (k.swipe) ASSERT_TRUE(sim.swipe(k.at.x, k.at.y, k.at.x + 100, k.at.y, k.duration));
    else ASSERT_TRUE(sim.tap(k.at.x, k.at.y, k.duration));
    EXPECT_NEAR(tapforge::now() - before, k.duration, 1e-6) << k.what;
    TraceEntry e = last(k.swipe ? "swipe" : "touch");
    EXPECT_EQ(e.field("element"), k.element) << k.what;
    EXPECT_EQ(e.field("rule"), k.rule) << k.what;
    EXPECT_EQ(e.number("duration"), k.duration) << k.what;
    EXPECT_NEAR(e.t, before, 1e-6) << k.what;  // traced when it starts
  }
}

TEST_F(SimulatorTest, DelayedMoveLeavesTheOldScreenInert) {
  Simulator& sim = start(R"(
apps: {g: {start: A}}
screens:
  A:
    show: [{image: b.png, at: [0, 0]}]
    touch: [{on: b.png, go: B, after: 4}, {zone: [0.4, 0.2], go: C}]
  B: {}
  C: {}
)");
  ASSERT_TRUE(sim.start_app("g"));
  auto before = sim.screenshot();
  tap_at(0, 0);
  wait(3.9);
  EXPECT_EQ(sim.screen_name(), "A");
  tap_at(0.4, 0.2);  // would go to C on a live screen
  EXPECT_EQ(last("touch").field("ignored"), "inert");
  EXPECT_EQ(last("touch").field("rule"), "");
  auto during = sim.screenshot();
  ASSERT_TRUE(before && during);
  EXPECT_EQ(cv::norm(*before, *during, cv::NORM_INF), 0);  // the old screen stays on show
  wait(0.1);
  EXPECT_EQ(sim.screen_name(), "B");
  EXPECT_NEAR(last("screen").t - start_time_, 4, 1e-3);
}

const char* kPopups = R"(
apps: {g: {start: A}}
screens:
  A:
    show: [{image: b.png, at: [0, 0]}]
    touch: [{on: b.png, go: C}]
    after: {seconds: 600, go: B}
    popups: [P1, P2]
  B: {popups: [P1]}
  C: {}
popups:
  P1: {show: [{image: x1.png, at: [0.3, -0.2]}], touch: [{on: x1.png, close: true}]}
  P2: {show: [{image: x2.png, at: [-0.3, -0.2]}], touch: [{on: x2.png, close: true}]}
)";

TEST_F(SimulatorTest, TopmostPopupIsModalUntilClosed) {
  Simulator& sim = start(kPopups);
  ASSERT_TRUE(sim.start_app("g"));
  EXPECT_EQ(sim.popups(), (std::vector<std::string>{"P1", "P2"}));
  tap_at(0, 0);     // the screen's rule does not apply under a pop-up
  tap_at(0.3, -0.2);  // nor does the lower pop-up's
  EXPECT_EQ(sim.screen_name(), "A");
  EXPECT_EQ(sim.popups().size(), 2u);
  EXPECT_EQ(last("touch").field("name"), "P2");
  tap_at(-0.3, -0.2);
  EXPECT_EQ(sim.popups(), std::vector<std::string>{"P1"});
  tap_at(0.3, -0.2);
  EXPECT_TRUE(sim.popups().empty());
  tap_at(0, 0);
  EXPECT_EQ(sim.screen_name(), "C");
  auto popup_log = trace_of("popup");
  ASSERT_EQ(popup_log.size(), 4u);
  EXPECT_EQ(popup_log[2].field("name"), "P2");
  EXPECT_EQ(popup_log[2].field("action"), "close");
}

TEST_F(SimulatorTest, TimerRunsFromArrivalUnderPopups) {
  Simulator& sim = start(kPopups);
  ASSERT_TRUE(sim.start_app("g"));
  wait(300);
  tap_at(-0.3, -0.2);  // closing a pop-up does not restart the timer
  wait(299.9);
  EXPECT_EQ(sim.screen_name(), "A");
  wait(0.1);
  EXPECT_EQ(sim.screen_name(), "B");
  EXPECT_EQ(sim.popups(), std::vector<std::string>{"P1"});  // shown on arrival
}

TEST_F(SimulatorTest, ScreenshotShowsElementsWherePlacedAndPopupsOverThem) {
  Simulator& sim = start(R"(
device: {resolution: [1280, 720]}
apps: {g: {start: A}}
screens:
  A:
    show: [{image: b.png, at: [0.25, -0.1]}]
    touch: [{on: b.png, go: B}]
  B:
    show: [{image: b.png, at: [0.25, -0.1]}]
    popups: [P]
popups:
  P: {show: [{image: cover.png, at: [0.25, -0.1]}]}
)");
  ASSERT_TRUE(sim.start_app("g"));
  TemplateSet templates(sim.scenario());
  // 60x30 at 960 wide is 80x40 at 1280, centred on (640 + 320, 360 - 128).
  auto best_centre = [&](const cv::Mat& frame, const std::string& image) {
    cv::Mat scaled, score;
    cv::resize(templates.image(image), scaled, cv::Size(80, 40), 0, 0, cv::INTER_AREA);
    cv::matchTemplate(frame, scaled, score, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
    return std::pair{best, cv::Point(at.x + 40, at.y + 20)};
  };
  auto frame = sim.screenshot();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), cv::Size(1280, 720));
  auto [score, centre] = best_centre(*frame, "b.png");
  EXPECT_GT(score, 0.9);
  EXPECT_NEAR(centre.x, 960, 1);
  EXPECT_NEAR(centre.y, 232, 1);

  tap_at(0.25, -0.1);
  frame = sim.screenshot();
  ASSERT_TRUE(frame);
  auto [cover_score, cover_centre] = best_centre(*frame, "cover.png");
  EXPECT_GT(cover_score, 0.9);
  EXPECT_NEAR(cover_centre.x, 960, 1);
  EXPECT_NEAR(cover_centre.y, 232, 1);
  // What lies under the pop-up's element is hidden.
  auto [hidden_score, hidden_centre] = best_centre((*frame)(cv::Rect(920, 212, 80, 40)).clone(), "b.png");
  EXPECT_LT(hidden_score, 0.7);
  (void)hidden_centre;
}

// Wider than 16:9 the game keeps its 16:9 area, centred and scaled by the
// height: an element low on the screen stays on it, where the program's
// touches at its recorded position find it.
TEST_F(SimulatorTest, AWideScreenShowsTheGameCentredAndScaledByTheHeight) {
  struct Case { int w, h; };
  for (const Case c : {Case{2532, 1170}, Case{2400, 1080}, Case{1280, 800}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Simulator& sim = start("device: {resolution: [" + std::to_string(c.w) + ", " + std::to_string(c.h) + R"(]}
apps: {g: {start: A}}
screens:
  A:
    show: [{image: b.png, at: [0.3, 0.26]}]
    touch: [{on: b.png}, {zone: [-0.45, -0.2], radius: 0.02}]
)");
    ASSERT_TRUE(sim.start_app("g"));
    // 60x30 at 960 wide, on the layout width.
    const double l = std::min<double>(c.w, c.h * 16.0 / 9.0), f = l / 960;
    const cv::Size size(static_cast<int>(std::lround(60 * f)), static_cast<int>(std::lround(30 * f)));
    const cv::Point2d centre(c.w / 2.0 + 0.3 * l, c.h / 2.0 + 0.26 * l);
    ASSERT_LT(centre.y + size.height / 2.0, c.h);

    auto frame = sim.screenshot();
    ASSERT_TRUE(frame);
    cv::Mat scaled, score;
    cv::resize(TemplateSet(sim.scenario()).image("b.png"), scaled, size, 0, 0, cv::INTER_LINEAR);
    cv::matchTemplate(*frame, scaled, score, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
    EXPECT_GT(best, 0.9);
    EXPECT_NEAR(at.x + size.width / 2.0, centre.x, 1.5);
    EXPECT_NEAR(at.y + size.height / 2.0, centre.y, 1.5);

    ASSERT_TRUE(tap_at(0.3, 0.26));
    EXPECT_EQ(last("touch").field("rule"), "0");
    // A zone's centre and reach are measured on the layout width too.
    const cv::Point2d zone(c.w / 2.0 - 0.45 * l, c.h / 2.0 - 0.2 * l);
    ASSERT_TRUE(sim.tap(static_cast<int>(zone.x), static_cast<int>(zone.y + 0.02 * l - 1)));
    EXPECT_EQ(last("touch").field("rule"), "1");
    ASSERT_TRUE(sim.tap(static_cast<int>(zone.x), static_cast<int>(zone.y + 0.02 * l + 2)));
    EXPECT_EQ(last("touch").field("rule"), "");
  }
}

TEST_F(SimulatorTest, ChangingAReturnedFrameLeavesTheNextOneAlone) {
  Simulator& sim = start("apps: {g: {start: A}}\nscreens: {A: {show: [{image: b.png, at: [0, 0]}]}}\n");
  ASSERT_TRUE(sim.start_app("g"));
  auto first = sim.screenshot();
  ASSERT_TRUE(first);
  cv::Mat copy = first->clone();
  first->setTo(cv::Scalar(0, 0, 255));
  auto second = sim.screenshot();
  ASSERT_TRUE(second);
  EXPECT_EQ(cv::norm(copy, *second, cv::NORM_INF), 0);
}

TEST_F(SimulatorTest, TraceStartsAfreshWithTheLauncher) {
  ASSERT_TRUE(tapforge::write_file_atomic(trace_path(), "{\"t\":1,\"kind\":\"screen\",\"name\":\"old\"}\n"));
  Simulator& sim = start("apps: {g: {start: A}}\nscreens: {A: {}}\n");
  EXPECT_EQ(sim.screen_name(), "launcher");
  EXPECT_EQ(sim.front_app(), "com.android.launcher3");
  auto all = trace();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].kind, "screen");
  EXPECT_EQ(all[0].field("name"), "launcher");
  EXPECT_EQ(all[0].field("package"), "com.android.launcher3");
  EXPECT_NEAR(all[0].t, start_time_, 1e-3);
}

}  // namespace
}  // namespace kelvane::sim
