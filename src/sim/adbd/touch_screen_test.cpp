#include "touch_screen.h"

#include <gtest/gtest.h>

#include "adbd_shell.h"
#include "sim_fixture.h"

namespace kelvane::sim {
namespace {

using tapforge::InputEvent;
namespace ev = tapforge::ev;

const char kGame[] = R"(device: {resolution: [960, 540]DEVICE}
apps:
  g: {start: A}
screens:
  A: {app: g}
)";

std::string game(const std::string& keys = "") {
  std::string s = kGame;
  s.replace(s.find("DEVICE"), 6, keys.empty() ? "" : ", " + keys);
  return s;
}

// Events of a contact on slot `slot` in panel coordinates.
std::vector<InputEvent> down(int slot, int id, int x, int y) {
  return {{ev::kAbs, ev::kMtSlot, slot}, {ev::kAbs, ev::kMtTrackingId, id}, {ev::kKey, ev::kBtnTouch, 1},
          {ev::kAbs, ev::kMtPositionX, x}, {ev::kAbs, ev::kMtPositionY, y}, {ev::kSyn, ev::kSynReport, 0}};
}
std::vector<InputEvent> up(int slot) {
  return {{ev::kAbs, ev::kMtSlot, slot}, {ev::kAbs, ev::kMtTrackingId, -1}, {ev::kSyn, ev::kSynReport, 0}};
}
std::vector<InputEvent> operator+(std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SimTouchscreenTest : public testing::SimFixture {
 protected:
  std::vector<std::string> touches() {
    std::vector<std::string> out;
    for (const auto& e : trace())
      if (e.kind == "touch" || e.kind == "swipe")
        out.push_back(e.kind + " " + e.field("x") + "," + e.field("y") +
                      (e.kind == "swipe" ? " " + e.field("x2") + "," + e.field("y2") : "") + " " + e.field("duration"));
    return out;
  }
};

TEST_F(SimTouchscreenTest, WrittenEventsBecomeTouchesAsAKernelTakesThem) {
  // The 960x540 display on its 540x960 panel turned a quarter: panel (539, 0)
  // is the frame's top-left pixel.
  const double t0 = 1797000000;
  struct Case {
    const char* what;
    std::vector<std::pair<std::vector<InputEvent>, double>> writes;  // events, their stamp
    std::vector<std::string> want;
    bool cut_last_byte = false;  // the writer goes away in the middle of an event
  };
  const Case cases[] = {
      {"a tap in one write", {{down(0, 1, 539, 0) + up(0), t0}}, {"touch 0,0 0"}},
      {"a hold: its stamps tell how long", {{down(0, 1, 270, 480), t0}, {up(0), t0 + 1.5}}, {"touch 480,269 1.5"}},
      {"a swipe through moves",
       {{down(0, 1, 539, 0), t0},
        {{{ev::kAbs, ev::kMtPositionX, 400}, {ev::kAbs, ev::kMtPositionY, 300}, {ev::kSyn, ev::kSynReport, 0}}, t0 + 0.1},
        {up(0), t0 + 0.3}},
       {"swipe 0,0 300,139 0.3"}},
      {"nothing before SYN_REPORT", {{down(0, 1, 10, 10) + std::vector<InputEvent>{{ev::kAbs, ev::kMtTrackingId, -1}}, t0}}, {}},
      {"a release of no contact, a slot out of range, unknown events",
       {{up(0) + std::vector<InputEvent>{{ev::kAbs, ev::kMtSlot, 99}, {7, 7, 7}, {ev::kAbs, 0x77, 1},
                                         {ev::kSyn, 3, 0}, {ev::kSyn, ev::kSynReport, 0}},
         t0}},
       {}},
      {"a slot out of range is passed over: the release goes to the slot in use",
       {{down(0, 1, 539, 0), t0},
        {{{ev::kAbs, ev::kMtSlot, 99}, {ev::kAbs, ev::kMtTrackingId, -1}, {ev::kSyn, ev::kSynReport, 0}}, t0 + 0.2},
        {up(0), t0 + 0.5}},
       {"touch 0,0 0.2"}},
      {"positions past the axes are taken to its edge", {{down(0, 1, -5, 99999) + up(0), t0}}, {"touch 959,539 0"}},
      {"two fingers", {{down(0, 1, 539, 0) + down(1, 2, 0, 959), t0}, {up(1) + up(0), t0 + 0.1}},
       {"touch 959,539 0.1", "touch 0,0 0.1"}},
      {"a new id on a held slot ends the old contact", {{down(0, 1, 539, 0), t0}, {down(0, 2, 0, 959) + up(0), t0 + 1}},
       {"touch 0,0 1", "touch 959,539 0"}},
      {"a writer gone mid-event", {{down(0, 1, 539, 0) + up(0), t0}}, {}, true},
  };
  for (const Case& c : cases) {
    for (const char* abi : {"x86_64", "armeabi-v7a"}) {
      start(game(std::string("abi: ") + abi));
      auto sim = std::shared_ptr<Simulator>(sim_.get(), [](Simulator*) {});
      SimTouchscreen screen(sim);
      TouchWriter writer(&screen, false);
      for (const auto& [events, stamp] : c.writes) {
        std::string bytes = tapforge::encode_events(events, screen.event_size(), stamp);
        if (c.cut_last_byte) bytes.pop_back();
        // In two pieces that split an event, as a stream may deliver it.
        EXPECT_TRUE(writer.write(bytes.substr(0, 7)));
        EXPECT_TRUE(writer.write(bytes.substr(7)));
      }
      EXPECT_EQ(touches(), c.want) << c.what << " (" << abi << ")";
    }
  }
}

TEST_F(SimTouchscreenTest, TheShellListsThePanelAndItsRotation) {
  struct Case {
    std::string keys;
    cv::Size resolution;
    int max_x, max_y, rotation;
  };
  const Case cases[] = {
      {"", {960, 540}, 539, 959, 1},
      {"rotation: 3, touch_range: [32767, 4095]", {960, 540}, 32767, 4095, 3},
      {"", {540, 960}, 539, 959, 0},
  };
  for (const Case& c : cases) {
    std::string yaml = game(c.keys);
    yaml.replace(yaml.find("[960, 540]"), 10, "[" + std::to_string(c.resolution.width) + ", " +
                                                 std::to_string(c.resolution.height) + "]");
    start(yaml);
    DeviceShell shell(std::shared_ptr<Simulator>(sim_.get(), [](Simulator*) {}));
    std::string error;
    auto panel = tapforge::find_touch_panel(shell.run("getevent -pl").output, &error);
    ASSERT_TRUE(panel) << error;
    EXPECT_EQ(panel->node, "/dev/input/event2");
    EXPECT_EQ(panel->axes.x.max, c.max_x);
    EXPECT_EQ(panel->axes.y.max, c.max_y);
    EXPECT_EQ(tapforge::parse_rotation(shell.run("dumpsys input").output, &error), c.rotation) << c.keys;
    EXPECT_EQ(shell.run("getprop ro.product.cpu.abi").output, "x86_64\n");
  }
  start(game("touchscreen: false"));
  DeviceShell shell(std::shared_ptr<Simulator>(sim_.get(), [](Simulator*) {}));
  std::string error;
  EXPECT_FALSE(tapforge::find_touch_panel(shell.run("getevent -pl").output, &error));
  EXPECT_EQ(shell.touch_writer("cat > /dev/input/event2"), nullptr);
  EXPECT_EQ(shell.run("sendevent /dev/input/event2 0 0 0").output, "could not open /dev/input/event2, No such file or directory\n");
}

TEST_F(SimTouchscreenTest, SendeventWritesOneEventAndRefusesWhatIsNotOne) {
  start(game());
  DeviceShell shell(std::shared_ptr<Simulator>(sim_.get(), [](Simulator*) {}));
  ShellResult r = shell.run(
      "sendevent /dev/input/event2 3 47 0;sendevent /dev/input/event2 3 57 5;sendevent /dev/input/event2 3 53 539;"
      "sendevent /dev/input/event2 3 54 0;sendevent /dev/input/event2 0 0 0;sleep 0.250;"
      "sendevent /dev/input/event2 3 57 -1;sendevent /dev/input/event2 0 0 0");
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(touches(), std::vector<std::string>{"touch 0,0 0.25"});
  for (const char* bad : {"sendevent /dev/input/event2 3 57", "sendevent /dev/input/event2 3 x 1",
                          "sendevent /dev/input/event2 70000 0 0", "sendevent /dev/input/event2 3 53 99999999999",
                          "sendevent /dev/input/event9 0 0 0", "sleep soon", "sleep -1"}) {
    r = shell.run(bad);
    EXPECT_EQ(r.rc, 1) << bad;
    EXPECT_FALSE(r.output.empty()) << bad;
  }
  EXPECT_EQ(touches().size(), 1u);
  // A writer is given only for the panel's node, as cat > NODE or tee NODE
  // (which gives back what it wrote).
  auto cat = shell.touch_writer("cat > /dev/input/event2");
  auto tee = shell.touch_writer("exec tee /dev/input/event2");
  ASSERT_TRUE(cat && tee);
  EXPECT_FALSE(cat->echo());
  EXPECT_TRUE(tee->echo());
  for (const char* other : {"cat >> /dev/input/event2", "cat > /dev/input/event1", "cat /x > /dev/input/event2",
                            "cat > /dev/input/event2; reboot", "tee -a /dev/input/event2", "tee /dev/input/event1",
                            "tee /dev/input/event2 > /sdcard/x", "tee /dev/input/event2 /sdcard/x"})
    EXPECT_EQ(shell.touch_writer(other), nullptr) << other;
}

}  // namespace
}  // namespace kelvane::sim
