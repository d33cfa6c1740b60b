// Touches as Linux input events: the event codes of a multi-touch panel, the
// `struct input_event` layouts (24 bytes for a 64-bit writer, 16 for a 32-bit
// one) and the frames of a tap, a held touch and a swipe in multi-touch
// protocol B (a slot, a tracking id, positions, SYN_REPORT; a release sets the
// tracking id to -1).
//
// A touch is planned once as frames on a timeline (seconds from its start, in
// panel coordinates); the event stream writes them one by one on the clock,
// the sendevent fallback joins them into one shell command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapforge {

// The kernel's numbers (linux/input-event-codes.h).
namespace ev {
constexpr uint16_t kSyn = 0x00, kKey = 0x01, kAbs = 0x03;
constexpr uint16_t kSynReport = 0;
constexpr uint16_t kBtnTouch = 0x14a;
constexpr uint16_t kAbsX = 0x00, kAbsY = 0x01;
constexpr uint16_t kMtSlot = 0x2f, kMtTouchMajor = 0x30, kMtPositionX = 0x35, kMtPositionY = 0x36,
                   kMtTrackingId = 0x39, kMtPressure = 0x3a;
}  // namespace ev

struct InputEvent {
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
  bool operator==(const InputEvent& o) const { return type == o.type && code == o.code && value == o.value; }
};

// One axis of a panel as getevent lists it; absent when the panel lacks it.
struct AbsAxis {
  bool present = false;
  int min = 0, max = 0;
};

// What a touch needs to know of the panel it writes to.
struct PanelAxes {
  AbsAxis x, y, slot, tracking_id, pressure, touch_major;
  bool btn_touch = false;
};

// A point of a touch at `at` seconds from its start, in panel coordinates.
struct TouchFrame {
  enum Kind { kDown, kMove, kUp };
  Kind kind = kDown;
  double at = 0;
  int x = 0, y = 0;
};

// The frames of a touch from (x1, y1) to (x2, y2) lasting `duration`
// seconds: a tap (no duration) is a down and an up at once, a held touch a
// down and an up `duration` later, a swipe a down, a move every 10 to 16 ms
// (at most `max_moves`, spread evenly) ending on (x2, y2), and an up with
// the last move.
std::vector<TouchFrame> plan_touch(int x1, int y1, int x2, int y2, double duration, int max_moves = 100000);

// The events of one frame. A down, and any frame written with `full` (the
// first after the stream was opened again), carries the whole contact: slot,
// tracking id, BTN_TOUCH, position, pressure and touch size where the panel
// has them; a move only the slot and the position. Each ends in SYN_REPORT.
std::vector<InputEvent> frame_events(const PanelAxes& panel, const TouchFrame& frame, int tracking_id, bool full);

// The tracking id after `previous`, within the panel's range (0 up when it
// gives none), never -1.
int next_tracking_id(const PanelAxes& panel, int previous);

// Events as `struct input_event`s of `event_size` bytes (24 or 16), little
// endian, stamped with `time` (seconds since the epoch; the kernel puts its
// own, a simulated panel may read it).
std::string encode_events(const std::vector<InputEvent>& events, int event_size, double time);

// A decoded event and its stamp.
struct StampedEvent {
  InputEvent event;
  double time = 0;  // 0 when the writer left it empty
};
// Takes the whole events at the front of *buffer (of `event_size` bytes
// each) and leaves a partial one there for the next bytes.
std::vector<StampedEvent> decode_events(std::string* buffer, int event_size);

// A plain /dev/input/eventN path (N of at most four digits): the only node
// put into a command line.
bool is_event_node(const std::string& node);

// `sendevent NODE TYPE CODE VALUE` for each event, joined by ';' into one
// shell command line, with `sleep SECONDS` between frames that are apart in
// time. `node` must be a /dev/input/eventN path.
std::string sendevent_line(const std::string& node, const std::vector<std::vector<InputEvent>>& frames,
                           const std::vector<double>& waits);

}  // namespace tapforge
