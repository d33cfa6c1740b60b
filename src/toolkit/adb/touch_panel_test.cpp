#include "touch_panel.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

namespace tapforge {
namespace {

// A phone's listing: keys, a sensor, a pen with ABS_X only, and the panel.
const char kPhone[] = R"(add device 1: /dev/input/event4
  name:     "gpio-keys"
  events:
    KEY (0001): KEY_VOLUMEDOWN        KEY_VOLUMEUP          KEY_POWER
  input props:
    <none>
add device 2: /dev/input/event1
  name:     "hall_sensor"
  events:
    SW  (0005): SW_LID
  input props:
    <none>
add device 3: /dev/input/event5
  name:     "stylus"
  events:
    KEY (0001): BTN_TOOL_PEN          BTN_TOUCH
    ABS (0003): ABS_X                 : value 0, min 0, max 20966, fuzz 0, flat 0, resolution 0
                ABS_Y                 : value 0, min 0, max 13104, fuzz 0, flat 0, resolution 0
  input props:
    INPUT_PROP_DIRECT
add device 4: /dev/input/event3
  name:     "fts_ts"
  events:
    KEY (0001): BTN_TOUCH             KEY_WAKEUP
    ABS (0003): ABS_MT_SLOT           : value 0, min 0, max 9, fuzz 0, flat 0, resolution 0
                ABS_MT_TOUCH_MAJOR    : value 0, min 0, max 255, fuzz 0, flat 0, resolution 0
                ABS_MT_POSITION_X     : value 0, min 0, max 1079, fuzz 0, flat 0, resolution 0
                ABS_MT_POSITION_Y     : value 0, min 0, max 2399, fuzz 0, flat 0, resolution 0
                ABS_MT_TRACKING_ID    : value 0, min 0, max 65535, fuzz 0, flat 0, resolution 0
                ABS_MT_PRESSURE       : value 0, min 0, max 255, fuzz 0, flat 0, resolution 0
  input props:
    INPUT_PROP_DIRECT
)";

// The SDK emulator's panel as plain `getevent -p` prints it (hex codes).
const char kEmulatorHex[] = R"(add device 1: /dev/input/event2
  name:     "virtio_input_multi_touch_2"
  events:
    KEY (0001): 014a
    ABS (0003): 002f  : value 0, min 0, max 9, fuzz 0, flat 0, resolution 0
                0035  : value 0, min 0, max 32767, fuzz 0, flat 0, resolution 0
                0036  : value 0, min 0, max 32767, fuzz 0, flat 0, resolution 0
                0039  : value 0, min 0, max 65535, fuzz 0, flat 0, resolution 0
  input props:
    0001
)";

std::string panel_block(int n, const std::string& name, int max_x, const std::string& props) {
  return "add device " + std::to_string(n) + ": /dev/input/event" + std::to_string(n) + "\n  name:     \"" + name +
         "\"\n  events:\n    ABS (0003): ABS_MT_POSITION_X     : value 0, min 0, max " + std::to_string(max_x) +
         ", fuzz 0\n                ABS_MT_POSITION_Y     : value 0, min 0, max 999, fuzz 0\n"
         "                ABS_MT_TRACKING_ID    : value 0, min 0, max 65535, fuzz 0\n  input props:\n    " +
         props + "\n";
}

TEST(TouchPanel, FindsTheTouchscreenOfRealShapedListings) {
  struct Case {
    const char* what;
    std::string listing;
    std::string node;  // empty: none found
    int max_x, max_y, candidates;
    bool slot, pressure, major, btn;
  };
  const Case cases[] = {
      {"phone", kPhone, "/dev/input/event3", 1079, 2399, 1, true, true, true, true},
      {"emulator, hex codes", kEmulatorHex, "/dev/input/event2", 32767, 32767, 1, true, false, false, true},
      {"two panels: the first", panel_block(6, "main", 1439, "INPUT_PROP_DIRECT") + panel_block(7, "cover", 719, "INPUT_PROP_DIRECT"),
       "/dev/input/event6", 1439, 999, 2, false, false, false, false},
      {"a touchpad is not the screen", panel_block(6, "pad", 4095, "INPUT_PROP_POINTER"), "", 0, 0, 0, false, false, false, false},
      {"old getevent without properties", "add device 1: /dev/input/event0\n  name:     \"ts\"\n  events:\n"
       "    ABS (0003): ABS_MT_POSITION_X     : value 0, min 0, max 4095\n"
       "                ABS_MT_POSITION_Y     : value 0, min 0, max 4095\n"
       "                ABS_MT_TRACKING_ID    : value 0, min 0, max 65535\n",
       "/dev/input/event0", 4095, 4095, 1, false, false, false, false},
      {"no tracking id (protocol A)", "add device 1: /dev/input/event0\n  events:\n"
       "    ABS (0003): ABS_MT_POSITION_X     : value 0, min 0, max 4095\n"
       "                ABS_MT_POSITION_Y     : value 0, min 0, max 4095\n  input props:\n    INPUT_PROP_DIRECT\n",
       "", 0, 0, 0, false, false, false, false},
      {"a node that is no event node", "add device 1: /dev/input/event0;reboot\n  events:\n"
       "    ABS (0003): ABS_MT_POSITION_X     : value 0, min 0, max 9\n"
       "                ABS_MT_POSITION_Y     : value 0, min 0, max 9\n"
       "                ABS_MT_TRACKING_ID    : value 0, min 0, max 9\n",
       "", 0, 0, 0, false, false, false, false},
      {"keys and sensors only", std::string(kPhone).substr(0, std::string(kPhone).find("add device 3")), "", 0, 0, 0,
       false, false, false, false},
      {"nonsense", "error: could not open /dev/input\n\x01\xff", "", 0, 0, 0, false, false, false, false},
      {"a range past int", "add device 1: /dev/input/event0\n  events:\n"
       "    ABS (0003): ABS_MT_POSITION_X     : value 0, min 0, max 99999999999\n"
       "                ABS_MT_POSITION_Y     : value 0, min 0, max 9\n"
       "                ABS_MT_TRACKING_ID    : value 0, min 0, max 9\n",
       "", 0, 0, 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    std::string error;
    auto p = find_touch_panel(c.listing, &error);
    if (c.node.empty()) {
      EXPECT_FALSE(p) << c.what;
      EXPECT_FALSE(error.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(p) << c.what << ": " << error;
    EXPECT_EQ(p->node, c.node) << c.what;
    EXPECT_EQ(p->axes.x.max, c.max_x) << c.what;
    EXPECT_EQ(p->axes.y.max, c.max_y) << c.what;
    EXPECT_EQ(p->candidates, c.candidates) << c.what;
    EXPECT_EQ(p->axes.slot.present, c.slot) << c.what;
    EXPECT_EQ(p->axes.pressure.present, c.pressure) << c.what;
    EXPECT_EQ(p->axes.touch_major.present, c.major) << c.what;
    EXPECT_EQ(p->axes.btn_touch, c.btn) << c.what;
  }
  std::string error;
  EXPECT_EQ(find_touch_panel(kPhone, &error)->name, "fts_ts");
}

TEST(TouchPanel, ReadsTheRotationAndTheEventSize) {
  const std::pair<std::string, int> rotations[] = {
      {"Input Reader State:\n    Device 3: fts_ts\n      SurfaceOrientation: 1\n", 1},
      {"  mDefaultViewport=DisplayViewport{valid=true, displayId=0, orientation=3, logicalFrame=Rect(0, 0 - 1280, 720)}\n", 3},
      {"    Viewport INTERNAL: displayId=0, uniqueId=local:0, port=0, orientation=2, logicalFrame=[0, 0, 1080, 2400]\n", 2},
      {"  mRotation=ROTATION_270\n", 3},
      {"    mCurrentRotation=ROTATION_90\n", 1},
      {"SurfaceOrientation: 7\nSurfaceOrientation: 0\n", 0},  // the first usable one
      {"SurfaceOrientation: 9\n", -1},
      {"Viewport INTERNAL: displayId=0, orientation=12\n", -1},
      {"Can't find service: input\n", -1},
  };
  for (const auto& [text, want] : rotations) {
    std::string error;
    auto r = parse_rotation(text, &error);
    if (want < 0) {
      EXPECT_FALSE(r) << text;
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_TRUE(r) << text << error;
      EXPECT_EQ(*r, want) << text;
    }
  }
  const std::pair<std::string, int> abis[] = {{"arm64-v8a\n", 24}, {"x86_64\r\n", 24}, {"armeabi-v7a\n", 16},
                                              {"x86\n", 16},       {"", 0},            {"arm64-v8a;x\n", 0}};
  for (const auto& [text, want] : abis) {
    std::string error;
    auto size = event_size_for_abi(text, &error);
    EXPECT_EQ(size.value_or(0), want) << text;
  }
}

TEST(TouchPanel, RotationsMapTheFrameOntoTheNaturalPanel) {
  // A portrait 6x10 display on a panel of pixel axes: where the frame's
  // top-left and top-right pixels land for each rotation.
  PanelAxes pixels;
  pixels.x = {true, 0, 5};
  pixels.y = {true, 0, 9};
  struct Case {
    int rotation;
    std::pair<int, int> top_left, top_right;
  };
  const Case cases[] = {{0, {0, 0}, {5, 0}}, {1, {5, 0}, {5, 9}}, {2, {5, 9}, {0, 9}}, {3, {0, 9}, {0, 0}}};
  for (const Case& c : cases) {
    DisplayGeometry d{6, 10, c.rotation};
    auto [w, h] = d.shown();
    EXPECT_EQ(frame_to_panel(pixels, d, 0, 0), c.top_left) << c.rotation;
    EXPECT_EQ(frame_to_panel(pixels, d, w - 1, 0), c.top_right) << c.rotation;
  }
  // Every pixel comes back to itself through the panel, whatever its range.
  PanelAxes emulator, offset;
  emulator.x = emulator.y = {true, 0, 32767};
  offset.x = {true, 100, 4195};
  offset.y = {true, -50, 3000};
  for (const PanelAxes& axes : {pixels, emulator, offset})
    for (int rotation = 0; rotation < 4; ++rotation) {
      DisplayGeometry d{6, 10, rotation};
      auto [w, h] = d.shown();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          auto [px, py] = frame_to_panel(axes, d, x, y);
          EXPECT_GE(px, axes.x.min);
          EXPECT_LE(px, axes.x.max);
          ASSERT_EQ(panel_to_frame(axes, d, px, py), std::make_pair(x, y)) << rotation << " " << x << "," << y;
        }
    }
  // Outside the frame: its edge.
  DisplayGeometry d{6, 10, 0};
  EXPECT_EQ(frame_to_panel(pixels, d, -40, 99), std::make_pair(0, 9));
}

TEST(TouchEvents, CodesAreTheKernels) {
  EXPECT_EQ(ev::kSyn, EV_SYN);
  EXPECT_EQ(ev::kKey, EV_KEY);
  EXPECT_EQ(ev::kAbs, EV_ABS);
  EXPECT_EQ(ev::kSynReport, SYN_REPORT);
  EXPECT_EQ(ev::kBtnTouch, BTN_TOUCH);
  EXPECT_EQ(ev::kMtSlot, ABS_MT_SLOT);
  EXPECT_EQ(ev::kMtTouchMajor, ABS_MT_TOUCH_MAJOR);
  EXPECT_EQ(ev::kMtPositionX, ABS_MT_POSITION_X);
  EXPECT_EQ(ev::kMtPositionY, ABS_MT_POSITION_Y);
  EXPECT_EQ(ev::kMtTrackingId, ABS_MT_TRACKING_ID);
  EXPECT_EQ(ev::kMtPressure, ABS_MT_PRESSURE);
}

TEST(TouchEvents, EventsRoundTripInBothLayoutsAndPartialOnesWait) {
  const std::vector<InputEvent> events = {{ev::kAbs, ev::kMtTrackingId, -1}, {ev::kAbs, ev::kMtPositionX, 32767},
                                          {ev::kSyn, ev::kSynReport, 0}};
  for (int size : {24, 16}) {
    std::string bytes = encode_events(events, size, 1797000000.25);
    ASSERT_EQ(bytes.size(), events.size() * size);
    // Fed one byte short, the last event waits for its end.
    std::string buffer = bytes.substr(0, bytes.size() - 1);
    auto got = decode_events(&buffer, size);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(buffer.size(), static_cast<size_t>(size - 1));
    buffer += bytes.back();
    auto rest = decode_events(&buffer, size);
    ASSERT_EQ(rest.size(), 1u);
    got.push_back(rest[0]);
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(got[i].event, events[i]) << size;
      EXPECT_DOUBLE_EQ(got[i].time, 1797000000.25) << size;
    }
    EXPECT_TRUE(buffer.empty());
  }
  std::string unstamped = encode_events(events, 24, 0);
  EXPECT_EQ(decode_events(&unstamped, 24)[0].time, 0);
}

TEST(TouchEvents, TouchesArePlannedAsProtocolBFrames) {
  // A tap: down and up at once; a hold: up after its duration.
  auto tap = plan_touch(5, 6, 5, 6, 0);
  ASSERT_EQ(tap.size(), 2u);
  EXPECT_EQ(tap[1].kind, TouchFrame::kUp);
  EXPECT_EQ(tap[1].at, 0);
  auto hold = plan_touch(5, 6, 5, 6, 1.5);
  ASSERT_EQ(hold.size(), 2u);
  EXPECT_EQ(hold[1].at, 1.5);
  // A swipe moves every 10 to 16 ms and ends on its target with its duration.
  for (double d : {0.02, 0.3, 1.0, 2.5}) {
    auto swipe = plan_touch(0, 0, 300, -100, d);
    ASSERT_GE(swipe.size(), 3u);
    for (size_t i = 1; i + 1 < swipe.size(); ++i) {
      EXPECT_EQ(swipe[i].kind, TouchFrame::kMove);
      double step = swipe[i].at - swipe[i - 1].at;
      EXPECT_GE(step, 0.010 - 1e-9) << d;
      EXPECT_LE(step, 0.016 + 1e-9) << d;
    }
    EXPECT_EQ(swipe[swipe.size() - 2].x, 300);
    EXPECT_EQ(swipe[swipe.size() - 2].y, -100);
    EXPECT_DOUBLE_EQ(swipe.back().at, d);
  }
  EXPECT_EQ(plan_touch(0, 0, 300, 0, 2.5, 16).size(), 18u);

  PanelAxes p;
  p.x = p.y = {true, 0, 1000};
  p.slot = {true, 0, 9};
  p.tracking_id = {true, 0, 65535};
  p.pressure = {true, 0, 255};
  p.btn_touch = true;
  using E = InputEvent;
  const std::vector<E> down = {{3, 0x2f, 0}, {3, 0x39, 7}, {1, 0x14a, 1}, {3, 0x35, 10},
                               {3, 0x36, 20}, {3, 0x3a, 127}, {0, 0, 0}};
  EXPECT_EQ(frame_events(p, {TouchFrame::kDown, 0, 10, 20}, 7, false), down);
  EXPECT_EQ(frame_events(p, {TouchFrame::kMove, 0, 30, 40}, 7, false),
            (std::vector<E>{{3, 0x2f, 0}, {3, 0x35, 30}, {3, 0x36, 40}, {0, 0, 0}}));
  // After a reopening a move carries the whole contact.
  EXPECT_EQ(frame_events(p, {TouchFrame::kMove, 0, 10, 20}, 7, true), down);
  EXPECT_EQ(frame_events(p, {TouchFrame::kUp, 0, 10, 20}, 7, false),
            (std::vector<E>{{3, 0x2f, 0}, {3, 0x39, -1}, {1, 0x14a, 0}, {0, 0, 0}}));
  EXPECT_EQ(next_tracking_id(p, 65535), 0);
  EXPECT_EQ(next_tracking_id(p, -1), 0);
  EXPECT_EQ(next_tracking_id(p, 4), 5);

  EXPECT_EQ(sendevent_line("/dev/input/event3", {{{3, 0x39, -1}, {0, 0, 0}}, {{0, 0, 0}}}, {0, 0.016}),
            "sendevent /dev/input/event3 3 57 -1;sendevent /dev/input/event3 0 0 0;sleep 0.016;"
            "sendevent /dev/input/event3 0 0 0");
  for (const char* bad : {"/dev/input/event3;reboot", "/dev/input/", "/dev/input/event3 ", "/sdcard/x"})
    EXPECT_EQ(sendevent_line(bad, {{{0, 0, 0}}}, {0}), "") << bad;
}

}  // namespace
}  // namespace tapforge
