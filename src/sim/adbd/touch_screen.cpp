#include "touch_screen.h"

#include <algorithm>
#include <cmath>

#include "clock.h"

namespace kelvane::sim {

namespace {

using tapforge::InputEvent;
using tapforge::StampedEvent;
namespace ev = tapforge::ev;

constexpr int kSlots = 10;

std::string axis_line(const char* label, int max) {
  std::string name = label;
  name.resize(22, ' ');
  return name + ": value 0, min 0, max " + std::to_string(max) + ", fuzz 0, flat 0, resolution 0\n";
}

}  // namespace

SimTouchscreen::SimTouchscreen(std::shared_ptr<Simulator> sim) : sim_(std::move(sim)) {
  const cv::Size r = spec().resolution;
  // The panel follows the natural (portrait) display, as wm size tells it.
  const int nw = std::min(r.width, r.height), nh = std::max(r.width, r.height);
  axes_.x = {true, 0, spec().touch_range.width > 0 ? spec().touch_range.width : nw - 1};
  axes_.y = {true, 0, spec().touch_range.height > 0 ? spec().touch_range.height : nh - 1};
  axes_.slot = {true, 0, kSlots - 1};
  axes_.tracking_id = {true, 0, 65535};
  axes_.pressure = {true, 0, 255};
  axes_.btn_touch = true;
}

int SimTouchscreen::event_size() const {
  const std::string& abi = spec().abi;
  return abi == "x86" || abi == "armeabi-v7a" ? 16 : 24;
}

tapforge::DisplayGeometry SimTouchscreen::geometry() {
  const cv::Size r = spec().resolution;
  tapforge::DisplayGeometry g{std::min(r.width, r.height), std::max(r.width, r.height), 0};
  const cv::Size shown = sim_->display();
  // Landscape on the portrait panel: turned a quarter, one way or the other.
  if (shown.width > shown.height && g.natural_width < g.natural_height) g.rotation = spec().landscape_rotation;
  return g;
}

std::string SimTouchscreen::getevent_listing() const {
  std::string s =
      "add device 1: /dev/input/event0\n"
      "  name:     \"gpio-keys\"\n"
      "  events:\n"
      "    KEY (0001): KEY_VOLUMEDOWN        KEY_VOLUMEUP          KEY_POWER\n"
      "  input props:\n"
      "    <none>\n"
      "add device 2: /dev/input/event1\n"
      "  name:     \"sim_accelerometer\"\n"
      "  events:\n"
      "    ABS (0003): " + axis_line("ABS_X", 4095) +
      "                " + axis_line("ABS_Y", 4095) +
      "  input props:\n"
      "    INPUT_PROP_ACCELEROMETER\n";
  if (!spec().touchscreen) return s;
  s += std::string("add device 3: ") + kNode + "\n"
       "  name:     \"sim_touchscreen\"\n"
       "  events:\n"
       "    KEY (0001): BTN_TOUCH\n"
       "    ABS (0003): " + axis_line("ABS_MT_SLOT", axes_.slot.max) +
       "                " + axis_line("ABS_MT_POSITION_X", axes_.x.max) +
       "                " + axis_line("ABS_MT_POSITION_Y", axes_.y.max) +
       "                " + axis_line("ABS_MT_TRACKING_ID", axes_.tracking_id.max) +
       "                " + axis_line("ABS_MT_PRESSURE", axes_.pressure.max) +
       "  input props:\n"
       "    INPUT_PROP_DIRECT\n";
  return s;
}

std::string SimTouchscreen::dumpsys_input() {
  auto g = geometry();
  auto [w, h] = g.shown();
  std::string r = std::to_string(g.rotation);
  std::string s = "INPUT MANAGER (dumpsys input)\n\nInput Manager State:\n  Interactive: true\n"
                  "  Viewport INTERNAL: displayId=0, uniqueId=local:0, port=0, orientation=" + r +
                  ", logicalFrame=[0, 0, " + std::to_string(w) + ", " + std::to_string(h) + "], physicalFrame=[0, 0, " +
                  std::to_string(w) + ", " + std::to_string(h) + "]\n\nInput Reader State:\n";
  if (spec().touchscreen)
    s += "  Device 3: sim_touchscreen\n    Touch Input Mapper (mode - DIRECT):\n      SurfaceOrientation: " + r + "\n";
  return s;
}

bool SimTouchscreen::write(std::string* partial, const std::string& bytes) {
  // A writer that piles up a partial event forever holds one event at most.
  partial->append(bytes);
  auto events = tapforge::decode_events(partial, event_size());
  std::lock_guard<std::mutex> lock(mu_);
  bool ok = true;
  for (const StampedEvent& e : events) ok = take_locked(e) && ok;
  return ok;
}

bool SimTouchscreen::take(const InputEvent& event) {
  std::lock_guard<std::mutex> lock(mu_);
  return take_locked({event, 0});
}

bool SimTouchscreen::take_locked(const StampedEvent& e) {
  const InputEvent& v = e.event;
  if (v.type == ev::kSyn && v.code == ev::kSynReport) return report(e.time);
  if (v.type != ev::kAbs) return true;  // keys (BTN_TOUCH) and the rest change no contact
  if (v.code == ev::kMtSlot) {
    if (v.value >= 0 && v.value < kSlots) slot_ = v.value;  // a kernel ignores a slot it does not have
    return true;
  }
  Slot& s = slots_[slot_];
  if (v.code == ev::kMtTrackingId) s.pending_id = v.value < 0 ? -1 : std::min(v.value, axes_.tracking_id.max);
  else if (v.code == ev::kMtPositionX) s.x = std::clamp(v.value, axes_.x.min, axes_.x.max);
  else if (v.code == ev::kMtPositionY) s.y = std::clamp(v.value, axes_.y.min, axes_.y.max);
  return true;
}

long SimTouchscreen::reports() {
  std::lock_guard<std::mutex> lock(mu_);
  return reports_;
}

bool SimTouchscreen::report(double stamp) {
  ++reports_;
  bool ok = true;
  const double clock = tapforge::now();
  auto g = geometry();
  for (auto& [n, s] : slots_) {
    const int id = s.pending_id;
    s.pending_id = -2;
    const bool lifts = s.down && (id == -1 || (id >= 0 && id != s.id));
    if (lifts) {
      // A contact ends where it was last reported (a new id's positions are
      // the new contact's): one touch or swipe, from where it began.
      auto [x, y] = id == -1 ? tapforge::panel_to_frame(axes_, g, s.x, s.y)
                             : tapforge::panel_to_frame(axes_, g, s.reported_x, s.reported_y);
      double duration = stamp > 0 && s.start_stamp > 0 ? stamp - s.start_stamp : clock - s.start_clock;
      duration = std::round(std::max(0.0, duration) * 1000) / 1000;
      ok = sim_->touched(s.start_x, s.start_y, x, y, duration) && ok;
      s.down = false;
      s.id = -1;
    }
    if (id >= 0 && !s.down) {
      s.down = true;
      s.id = id;
      std::tie(s.start_x, s.start_y) = tapforge::panel_to_frame(axes_, g, s.x, s.y);
      s.start_stamp = stamp;
      s.start_clock = clock;
    }
    s.reported_x = s.x;
    s.reported_y = s.y;
  }
  return ok;
}

}  // namespace kelvane::sim
