// Portrait screens, UI nodes and dumps of the simulated device.
#include "simulator.h"

#include "files.h"
#include "sim_fixture.h"
#include "ui_dump.h"

namespace kelvane::sim {
namespace {

class SimulatorUiTest : public testing::SimFixture {
 protected:
  std::string dump() {
    bool idle = true;
    auto xml = sim_->ui_dump(&idle);
    EXPECT_TRUE(xml && idle);
    return xml.value_or("");
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

// A landscape game and a portrait companion app on a 960x540 emulator.
constexpr const char* kTwoApps = R"(
apps:
  game: {start: G}
  camp: {start: C, load: 2, orientation: portrait}
screens:
  G:
    app: game
    ui: [{id: start, text: 开始, at: [100, 50], size: [200, 100]}]
    touch: [{on: "ui:start", go: C}]
  C:
    app: camp
    show: [{image: c.png, at: [0, 0]}]
    ui:
      - {id: "com.x:id/tab", text: "资讯 & <新>", desc: "it's", at: [40, 800], size: [100, 60]}
      - {text: 签到, class: android.widget.Button, at: [200, 100], size: [200, 80], resolution: [1080, 1920]}
    touch: [{on: "ui:text=资讯 & <新>", go: W}, {on: "ui:text=签到"}]
    popups: [P]
  W: {app: camp, orientation: landscape, after: {seconds: 5, go: C}}
popups:
  P:
    orientation: portrait
    ui: [{id: ok, text: 确定, at: [220, 500], size: [100, 40]}]
    touch: [{on: "ui:ok", close: true}]
templates: {sizes: {c.png: [60, 30]}}
)";

TEST_F(SimulatorUiTest, APortraitScreenTurnsTheDisplayForFramesAndDumps) {
  Simulator& sim = start(kTwoApps);
  struct Case {
    const char* step;
    cv::Size display;
    const char* root;  // the root node's rotation and bounds
  } cases[] = {
      {"launcher", {960, 540}, "rotation=\"1\"><node index=\"0\" text=\"\""},
      {"loading", {540, 960}, "rotation=\"0\">"},  // a portrait app turns the display as it starts
      {"C", {540, 960}, "rotation=\"0\">"},
      {"W", {960, 540}, "rotation=\"1\">"},        // a landscape screen of a portrait app
      {"G", {960, 540}, "rotation=\"1\">"},
  };
  for (const Case& c : cases) {
    const std::string step = c.step;
    if (step == "loading") {
      ASSERT_TRUE(sim.start_app("camp"));
    } else if (step == "C") {
      wait(2);
    } else if (step != "launcher") {
      ASSERT_TRUE(sim.show_screen(step));
    }
    EXPECT_EQ(sim.display(), c.display) << step;
    auto frame = sim.screenshot();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), c.display) << step;
    const std::string xml = dump();
    EXPECT_EQ(xml.rfind("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy ", 0), 0u) << step;
    EXPECT_TRUE(has(xml, c.root)) << step << "\n" << xml;
    const std::string bounds = "bounds=\"[0,0][" + std::to_string(c.display.width) + "," +
                               std::to_string(c.display.height) + "]\">";
    EXPECT_TRUE(has(xml, bounds)) << step << "\n" << xml;
  }
}

// An upright device turns for landscape screens only when it says so (a
// phone); the launcher and upright screens stay upright either way.
TEST_F(SimulatorUiTest, AnUprightDeviceTurnsForLandscapeScreensWhenItTurns) {
  for (bool turns : {false, true}) {
    SCOPED_TRACE(turns);
    Simulator& sim = start(std::string("device: {resolution: [540, 960]") + (turns ? ", turns: true" : "") +
                           "}\napps: {g: {start: G, load: 2}, camp: {start: C, orientation: portrait}}\n"
                           "screens: {G: {app: g}, C: {app: camp}}\n");
    const cv::Size upright{540, 960}, turned = turns ? cv::Size{960, 540} : upright;
    EXPECT_EQ(sim.display(), upright) << "launcher";
    ASSERT_TRUE(sim.start_app("g"));
    EXPECT_EQ(sim.display(), turned) << "loading";
    wait(3);
    EXPECT_EQ(sim.display(), turned) << "G";
    auto frame = sim.screenshot();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), turned);
    ASSERT_TRUE(sim.start_app("camp"));
    EXPECT_EQ(sim.display(), upright) << "C";
  }
}

TEST_F(SimulatorUiTest, NodesAreDumpedWhereTouchesFindThem) {
  Simulator& sim = start(kTwoApps);
  ASSERT_TRUE(sim.start_app("camp"));
  wait(2);
  // The pop-up is modal and its node comes last; the screen's stay in the dump.
  std::string xml = dump();
  EXPECT_TRUE(has(xml, "text=\"资讯 &amp; &lt;新&gt;\" resource-id=\"com.x:id/tab\" class=\"android.widget.TextView\" "
                       "package=\"camp\" content-desc=\"it&apos;s\"")) << xml;
  EXPECT_TRUE(has(xml, "bounds=\"[40,800][140,860]\""));
  EXPECT_TRUE(has(xml, "text=\"签到\" resource-id=\"\" class=\"android.widget.Button\""));
  EXPECT_TRUE(has(xml, "bounds=\"[100,50][200,90]\""));  // recorded at 1080 wide: halved
  EXPECT_LT(xml.find("资讯"), xml.find("确定"));
  EXPECT_TRUE(has(xml, "text=\"c.png\" resource-id=\"C\" class=\"android.widget.ImageView\""));
  EXPECT_TRUE(sim.tap(90, 830));
  EXPECT_EQ(last("touch").field("rule"), "");  // under the pop-up
  struct Case {
    int x, y;
    const char* target;  // "" for no rule
    const char* screen;  // what shows after it
  } cases[] = {
      {270, 520, "ui:ok", "C"},          // the pop-up's node, closing it
      {141, 830, "", "C"},               // just past the node's right edge
      {150, 70, "ui:text=签到", "C"},
      {140, 860, "ui:text=资讯 & <新>", "W"},  // edges belong to the node
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(sim.tap(c.x, c.y));
    EXPECT_EQ(last("touch").field("target"), c.target) << c.x << "," << c.y;
    EXPECT_EQ(sim.screen_name(), c.screen) << c.x << "," << c.y;
  }
  // On the game's landscape screen the node is where it was recorded.
  ASSERT_TRUE(sim.show_screen("G"));
  EXPECT_TRUE(has(dump(), "text=\"开始\" resource-id=\"start\""));
  ASSERT_TRUE(sim.tap(300, 150));
  EXPECT_EQ(last("touch").field("target"), "ui:start");
}

TEST_F(SimulatorUiTest, DumpsFailOfflineSayTheDeviceIsBusyAndShowAFrozenScreen) {
  Simulator& sim = start(std::string(kTwoApps) + R"(
events:
  - {at: 10, disconnect: 5}
  - {at: 20, dump_fails: 6}
  - {at: 30, freeze: 10}
)");
  ASSERT_TRUE(sim.start_app("camp"));
  wait(2);
  ASSERT_TRUE(sim.show_screen("W"));
  wait_until(11);
  bool idle = true;
  EXPECT_FALSE(sim.ui_dump(&idle));
  wait_until(21);
  auto busy = sim.ui_dump(&idle);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(idle);
  EXPECT_EQ(*busy, kDumpIdleError);
  EXPECT_EQ(last("ui_dump").field("error"), "idle");
  wait_until(26);
  ASSERT_TRUE(sim.ui_dump(&idle));
  EXPECT_TRUE(idle);
  // W moves back to C on its timer; a freeze holds the screen that showed.
  ASSERT_TRUE(sim.show_screen("W"));
  wait_until(36);
  EXPECT_TRUE(has(dump(), "content-desc=\"W\""));
  EXPECT_EQ(last("ui_dump").field("frozen"), "1");
  EXPECT_EQ(last("ui_dump").field("name"), "W");
  wait_until(41);
  EXPECT_TRUE(has(dump(), "content-desc=\"C\""));
  EXPECT_EQ(last("ui_dump").field("frozen"), "");
  EXPECT_EQ(last("ui_dump").field("nodes"), "4");  // c.png, two nodes, the pop-up's
}

TEST_F(SimulatorUiTest, AKeptDumpFileIsServedAsItIs) {
  const std::string file = dir_.file("real.xml");
  const std::string real =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\"><node index=\"0\" "
      "text=\"登录\" bounds=\"[10,20][30,40]\" /></hierarchy>";
  ASSERT_TRUE(tapforge::write_file_atomic(file, real));
  Simulator& sim = start("apps: {camp: {start: C, orientation: portrait}}\nscreens:\n  C: {ui_dump: " + file + "}\n");
  ASSERT_TRUE(sim.start_app("camp"));
  EXPECT_EQ(dump(), real);
  EXPECT_EQ(last("ui_dump").field("file"), file);
}

}  // namespace
}  // namespace kelvane::sim
