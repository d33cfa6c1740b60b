// SimTouchscreen: the simulated device's touchscreen as Linux input shows it.
//
// getevent -pl lists it among a key device and a sensor, dumpsys input gives
// the display's rotation, and events written into its node (through a
// stream's `tee /dev/input/event2` or `cat > /dev/input/event2`, or one by
// one by sendevent) become
// touches and swipes on the simulator, traced as `input` traces them. It
// follows multi-touch protocol B as a kernel does: a contact begins when a
// slot gets a tracking id, moves with its positions, ends when the id goes
// to -1, and nothing takes effect before SYN_REPORT. Events it does not know,
// a slot out of range and partial events are passed over, never fatal.
// The duration of a contact is told by the stamps its writer put on the
// down and the release (a writer on a virtual clock replays exactly), else
// by the clock when they arrive. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "adb/touch_events.h"
#include "adb/touch_panel.h"
#include "simulator.h"

namespace kelvane::sim {

class SimTouchscreen {
 public:
  static constexpr const char* kNode = "/dev/input/event2";

  explicit SimTouchscreen(std::shared_ptr<Simulator> sim);

  const DeviceSpec& spec() const { return sim_->scenario().device; }
  std::string getevent_listing() const;
  std::string dumpsys_input();
  int event_size() const;
  tapforge::PanelAxes axes() const { return axes_; }
  tapforge::DisplayGeometry geometry();

  // Bytes of one writer; *partial keeps the part of an event that has not
  // come whole yet. False when the device is unreachable.
  bool write(std::string* partial, const std::string& bytes);
  // One event, as sendevent writes it (no stamp).
  bool take(const tapforge::InputEvent& event);
  // SYN_REPORTs taken so far (tests: what of a stream has arrived).
  long reports();

 private:
  struct Slot {
    int id = -1;               // tracking id; -1: no contact
    int x = 0, y = 0;          // panel coordinates, as the events since the last report left them
    int reported_x = 0, reported_y = 0;  // as of the last report
    int pending_id = -2;       // -2: no change before the next report
    bool down = false;
    int start_x = 0, start_y = 0;  // frame pixels where the contact began
    double start_stamp = 0, start_clock = 0;
  };
  bool take_locked(const tapforge::StampedEvent& e);
  bool report(double stamp);

  std::shared_ptr<Simulator> sim_;
  tapforge::PanelAxes axes_;
  std::mutex mu_;
  int slot_ = 0;
  std::map<int, Slot> slots_;
  long reports_ = 0;
};

// The writer end of one stream into the node. A tee gives back what it
// wrote; a cat says nothing.
class TouchWriter {
 public:
  TouchWriter(SimTouchscreen* screen, bool echo) : screen_(screen), echo_(echo) {}
  bool write(const std::string& bytes) { return screen_->write(&partial_, bytes); }
  bool echo() const { return echo_; }

 private:
  SimTouchscreen* screen_;
  bool echo_;
  std::string partial_;
};

}  // namespace kelvane::sim
