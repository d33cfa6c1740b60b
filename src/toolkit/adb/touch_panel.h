// The touchscreen of an Android device, as its answers describe it: the panel
// `getevent -pl` lists, the display rotation `dumpsys input` (or `dumpsys
// window`) gives, the event size `getprop ro.product.cpu.abi` implies, and the
// mapping of a frame's pixel onto the panel's axes.
//
// Device text is outside input: every reader bounds what it takes and
// answers nothing, with the reason in *error, rather than guess.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "touch_events.h"

namespace tapforge {

struct TouchPanel {
  std::string node;  // /dev/input/eventN, checked to be exactly that
  std::string name;  // as getevent gives it, for the log
  PanelAxes axes;
  int candidates = 1;  // touchscreens listed; the first is taken
};

// The touchscreen of a `getevent -pl` (or `getevent -p`, hex codes) answer:
// a device with ABS_MT_POSITION_X/Y and ABS_MT_TRACKING_ID that is a direct
// input device (INPUT_PROP_DIRECT; a listing without properties, as old
// getevent prints, is taken as it is). Pens, keys, sensors and touchpads are
// passed over.
std::optional<TouchPanel> find_touch_panel(const std::string& getevent, std::string* error);

// The rotation of the display (0 natural, 1 a quarter turn, 2, 3) from
// `dumpsys input` (SurfaceOrientation, or a viewport's orientation) or
// `dumpsys window` (mRotation / mCurrentRotation).
std::optional<int> parse_rotation(const std::string& dumpsys, std::string* error);

// The size of `struct input_event` a process of that ABI writes: 24 for a
// 64-bit one (arm64-v8a, x86_64), 16 for a 32-bit one (armeabi-v7a, x86).
std::optional<int> event_size_for_abi(const std::string& getprop, std::string* error);

// The display in its natural orientation (`wm size`) and how it is turned.
struct DisplayGeometry {
  int natural_width = 0, natural_height = 0;
  int rotation = 0;
  // The frame's size as it shows: the natural one, sides swapped when turned a quarter.
  std::pair<int, int> shown() const;
};

// A pixel of the frame as it shows onto the panel's axes, and back. Points
// outside the frame are taken to its edge.
std::pair<int, int> frame_to_panel(const PanelAxes& panel, const DisplayGeometry& display, int x, int y);
std::pair<int, int> panel_to_frame(const PanelAxes& panel, const DisplayGeometry& display, int px, int py);

}  // namespace tapforge
