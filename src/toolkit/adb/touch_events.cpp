#include "touch_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tapforge {

namespace {

constexpr double kMoveEvery = 0.016;  // a 60 Hz panel's report interval
constexpr double kMoveAtLeast = 0.010;

void put_le(std::string* s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t get_le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

int within(const AbsAxis& a, long v) { return static_cast<int>(std::clamp<long>(v, a.min, a.max)); }

}  // namespace

bool is_event_node(const std::string& node) {
  const std::string head = "/dev/input/event";
  if (node.size() <= head.size() || node.size() > head.size() + 4 || node.compare(0, head.size(), head) != 0)
    return false;
  return node.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

std::vector<TouchFrame> plan_touch(int x1, int y1, int x2, int y2, double duration, int max_moves) {
  const double d = std::isfinite(duration) ? std::max(0.0, duration) : 0;
  std::vector<TouchFrame> out{{TouchFrame::kDown, 0, x1, y1}};
  if (x1 != x2 || y1 != y2) {
    int n = d > 0 ? static_cast<int>(std::ceil(d / kMoveEvery - 1e-9)) : 1;
    while (n > 1 && d / n < kMoveAtLeast) --n;
    n = std::clamp(n, 1, std::max(1, max_moves));
    for (int k = 1; k <= n; ++k) {
      const double f = static_cast<double>(k) / n;
      out.push_back({TouchFrame::kMove, d * f, static_cast<int>(std::lround(x1 + (x2 - x1) * f)),
                     static_cast<int>(std::lround(y1 + (y2 - y1) * f))});
    }
  }
  out.push_back({TouchFrame::kUp, d, x2, y2});
  return out;
}

std::vector<InputEvent> frame_events(const PanelAxes& p, const TouchFrame& f, int tracking_id, bool full) {
  std::vector<InputEvent> e;
  if (p.slot.present) e.push_back({ev::kAbs, ev::kMtSlot, p.slot.min});
  if (f.kind == TouchFrame::kUp) {
    e.push_back({ev::kAbs, ev::kMtTrackingId, -1});
    if (p.btn_touch) e.push_back({ev::kKey, ev::kBtnTouch, 0});
  } else {
    if (f.kind == TouchFrame::kDown || full) {
      e.push_back({ev::kAbs, ev::kMtTrackingId, tracking_id});
      if (p.btn_touch) e.push_back({ev::kKey, ev::kBtnTouch, 1});
    }
    e.push_back({ev::kAbs, ev::kMtPositionX, within(p.x, f.x)});
    e.push_back({ev::kAbs, ev::kMtPositionY, within(p.y, f.y)});
    if (f.kind == TouchFrame::kDown || full) {
      // Android takes a contact without pressure for a hovering one.
      if (p.pressure.present)
        e.push_back({ev::kAbs, ev::kMtPressure, within(p.pressure, std::max(1, (p.pressure.min + p.pressure.max) / 2))});
      if (p.touch_major.present)
        e.push_back({ev::kAbs, ev::kMtTouchMajor,
                     within(p.touch_major, std::max(1, p.touch_major.min + (p.touch_major.max - p.touch_major.min) / 10))});
    }
  }
  e.push_back({ev::kSyn, ev::kSynReport, 0});
  return e;
}

int next_tracking_id(const PanelAxes& p, int previous) {
  const int lo = p.tracking_id.present ? std::max(0, p.tracking_id.min) : 0;
  const int hi = p.tracking_id.present && p.tracking_id.max > lo ? p.tracking_id.max : 65535;
  return previous < lo || previous >= hi ? lo : previous + 1;
}

std::string encode_events(const std::vector<InputEvent>& events, int event_size, double time) {
  const int word = event_size == 16 ? 4 : 8;
  const double t = std::isfinite(time) && time > 0 ? time : 0;
  const auto sec = static_cast<uint64_t>(t);
  const auto usec = static_cast<uint64_t>(std::min(999999.0, std::floor((t - static_cast<double>(sec)) * 1e6)));
  std::string out;
  out.reserve(events.size() * (2 * word + 8));
  for (const InputEvent& e : events) {
    put_le(&out, sec, word);
    put_le(&out, usec, word);
    put_le(&out, e.type, 2);
    put_le(&out, e.code, 2);
    put_le(&out, static_cast<uint32_t>(e.value), 4);
  }
  return out;
}

std::vector<StampedEvent> decode_events(std::string* buffer, int event_size) {
  const int word = event_size == 16 ? 4 : 8;
  const size_t size = 2 * word + 8;
  std::vector<StampedEvent> out;
  size_t at = 0;
  for (; at + size <= buffer->size(); at += size) {
    StampedEvent s;
    uint64_t sec = get_le(*buffer, at, word), usec = get_le(*buffer, at + word, word);
    if (word == 4) {  // a 32-bit time is signed
      sec = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(sec)));
      usec = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(usec)));
    }
    const auto ssec = static_cast<int64_t>(sec), susec = static_cast<int64_t>(usec);
    // A stamp that no clock gives (negative, microseconds past a second, past
    // year 10000) counts as none.
    if (ssec > 0 && ssec < 253402300800LL && susec >= 0 && susec < 1000000)
      s.time = static_cast<double>(ssec) + static_cast<double>(susec) * 1e-6;
    s.event.type = static_cast<uint16_t>(get_le(*buffer, at + 2 * word, 2));
    s.event.code = static_cast<uint16_t>(get_le(*buffer, at + 2 * word + 2, 2));
    s.event.value = static_cast<int32_t>(static_cast<uint32_t>(get_le(*buffer, at + 2 * word + 4, 4)));
    out.push_back(s);
  }
  buffer->erase(0, at);
  return out;
}

std::string sendevent_line(const std::string& node, const std::vector<std::vector<InputEvent>>& frames,
                           const std::vector<double>& waits) {
  // The node goes into a command line: only a plain event node is taken.
  if (!is_event_node(node)) return "";
  std::string line;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i < waits.size() && waits[i] > 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "sleep %.3f;", std::min(waits[i], 600.0));
      line += buf;
    }
    for (const InputEvent& e : frames[i])
      line += "sendevent " + node + " " + std::to_string(e.type) + " " + std::to_string(e.code) + " " +
              std::to_string(e.value) + ";";
  }
  if (!line.empty()) line.pop_back();
  return line;
}

}  // namespace tapforge
