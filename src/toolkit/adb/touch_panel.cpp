#include "touch_panel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

namespace tapforge {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(" \t\r", pos)) != std::string::npos) {
    size_t end = text.find_first_of(" \t\r", pos);
    out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end;
  }
  return out;
}

// A decimal that fits an int, nothing else.
std::optional<int> whole(const std::string& s) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// A code as getevent -l names it, or as plain getevent prints it (4 hex digits).
std::optional<int> code_of(const std::string& word) {
  static const std::map<std::string, int> named = {
      {"BTN_TOUCH", ev::kBtnTouch},        {"ABS_X", ev::kAbsX},
      {"ABS_Y", ev::kAbsY},                {"ABS_MT_SLOT", ev::kMtSlot},
      {"ABS_MT_TOUCH_MAJOR", ev::kMtTouchMajor}, {"ABS_MT_POSITION_X", ev::kMtPositionX},
      {"ABS_MT_POSITION_Y", ev::kMtPositionY},   {"ABS_MT_TRACKING_ID", ev::kMtTrackingId},
      {"ABS_MT_PRESSURE", ev::kMtPressure},      {"INPUT_PROP_DIRECT", 1}};
  auto it = named.find(word);
  if (it != named.end()) return it->second;
  if (word.size() != 4 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  return std::stoi(word, nullptr, 16);
}

// One "add device" block of the listing.
struct Listed {
  std::string node, name;
  std::map<int, AbsAxis> abs;
  bool btn_touch = false;
  bool has_props = false, direct = false;
};

// "ABS_MT_POSITION_X     : value 0, min 0, max 1079, fuzz 0, ..." -> the axis.
void read_abs(const std::string& text, Listed* d) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return;
  auto code = code_of(trim(text.substr(0, colon)));
  if (!code) return;
  std::optional<int> lo, hi;
  std::string rest = text.substr(colon + 1);
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find(',', pos);
    if (end == std::string::npos) end = rest.size();
    auto kv = words_of(rest.substr(pos, end - pos));
    if (kv.size() == 2 && kv[0] == "min") lo = whole(kv[1]);
    if (kv.size() == 2 && kv[0] == "max") hi = whole(kv[1]);
    pos = end + 1;
  }
  if (lo && hi && *lo <= *hi) d->abs[*code] = {true, *lo, *hi};
}

std::vector<Listed> read_listing(const std::string& text) {
  std::vector<Listed> out;
  enum { kNone, kEvents, kProps } section = kNone;
  int type = -1;  // the event type of the lines that follow "KEY (0001):"
  for (const std::string& raw : lines_of(text)) {
    std::string line = trim(raw);
    if (line.rfind("add device", 0) == 0) {
      out.emplace_back();
      size_t colon = line.find(':');
      if (colon != std::string::npos) out.back().node = trim(line.substr(colon + 1));
      section = kNone;
      continue;
    }
    if (out.empty() || line.empty()) continue;
    Listed& d = out.back();
    if (line.rfind("name:", 0) == 0) {
      std::string n = trim(line.substr(5));
      if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
      d.name = n.substr(0, 80);
      section = kNone;
    } else if (line == "events:") {
      section = kEvents;
      type = -1;
    } else if (line == "input props:") {
      section = kProps;
      d.has_props = true;
    } else if (section == kEvents) {
      // "ABS (0003): ABS_MT_SLOT : value ..." opens a type; bare lines go on it.
      size_t open = line.find(" ("), close = line.find("):");
      if (open != std::string::npos && close != std::string::npos && close > open && open < 8) {
        auto t = code_of(line.substr(open + 2, close - open - 2));
        type = t ? *t : -1;
        line = trim(line.substr(close + 2));
      }
      if (type == ev::kAbs) {
        read_abs(line, &d);
      } else if (type == ev::kKey) {
        for (const auto& w : words_of(line))
          if (code_of(w) == ev::kBtnTouch) d.btn_touch = true;
      }
    } else if (section == kProps) {
      for (const auto& w : words_of(line))
        if (w == "INPUT_PROP_DIRECT" || w == "0001") d.direct = true;
    }
  }
  return out;
}

}  // namespace

std::optional<TouchPanel> find_touch_panel(const std::string& getevent, std::string* error) {
  std::vector<Listed> listed = read_listing(getevent);
  if (listed.empty()) {
    *error = "getevent -pl listed no input device: \"" + trim(getevent).substr(0, 80) + "\"";
    return std::nullopt;
  }
  std::optional<TouchPanel> first;
  int candidates = 0;
  std::string passed;
  for (const Listed& d : listed) {
    auto axis = [&](int code) { return d.abs.count(code) ? d.abs.at(code) : AbsAxis{}; };
    AbsAxis x = axis(ev::kMtPositionX), y = axis(ev::kMtPositionY), id = axis(ev::kMtTrackingId);
    if (!x.present || !y.present || x.max <= x.min || y.max <= y.min) continue;
    if (d.has_props && !d.direct) {
      passed = " (" + d.node + " is not a direct input device: a touchpad)";
      continue;
    }
    if (!id.present) {
      passed = " (" + d.node + " has no ABS_MT_TRACKING_ID: not multi-touch protocol B)";
      continue;
    }
    if (!is_event_node(d.node)) {
      passed = " (a touchscreen at an unusual node was passed over)";
      continue;
    }
    ++candidates;
    if (first) continue;
    TouchPanel p;
    p.node = d.node;
    p.name = d.name;
    p.axes.x = x;
    p.axes.y = y;
    p.axes.tracking_id = id;
    p.axes.slot = axis(ev::kMtSlot);
    p.axes.pressure = axis(ev::kMtPressure);
    p.axes.touch_major = axis(ev::kMtTouchMajor);
    p.axes.btn_touch = d.btn_touch;
    first = p;
  }
  if (!first) {
    *error = "no touchscreen among the " + std::to_string(listed.size()) + " input devices getevent -pl listed" + passed;
    return std::nullopt;
  }
  first->candidates = candidates;
  return first;
}

std::optional<int> parse_rotation(const std::string& dumpsys, std::string* error) {
  auto digit_after = [](const std::string& line, const std::string& key) -> std::optional<int> {
    size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::string rest = line.substr(at + key.size());
    if (rest.rfind("ROTATION_", 0) == 0) {
      auto deg = whole(rest.substr(9, rest.find_first_not_of("0123456789", 9) - 9));
      if (deg && *deg % 90 == 0 && *deg >= 0 && *deg < 360) return *deg / 90;
      return -1;
    }
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') return -1;
    if (rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') return -1;
    return rest[0] - '0';
  };
  std::optional<int> found;
  std::string seen;
  for (const std::string& raw : lines_of(dumpsys)) {
    std::string line = trim(raw);
    std::optional<int> r;
    if (line.rfind("SurfaceOrientation:", 0) == 0) {
      r = whole(trim(line.substr(19)));
      if (!r) r = -1;
    } else if (line.find("Viewport") != std::string::npos && line.find("displayId=0") != std::string::npos) {
      r = digit_after(line, "orientation=");
    } else if (line.rfind("mRotation=", 0) == 0 || line.rfind("mCurrentRotation=", 0) == 0) {
      r = digit_after(line, "Rotation=");
    }
    if (!r) continue;
    if (*r < 0 || *r > 3) {
      seen = line.substr(0, 80);
      continue;
    }
    if (!found) found = r;
  }
  if (found) return found;
  *error = seen.empty() ? "no display rotation in the dumpsys answer" : "no usable display rotation: \"" + seen + "\"";
  return std::nullopt;
}

std::optional<int> event_size_for_abi(const std::string& getprop, std::string* error) {
  const std::string abi = trim(getprop);
  for (const char* wide : {"arm64-v8a", "x86_64", "riscv64", "mips64"})
    if (abi == wide) return 24;
  for (const char* narrow : {"armeabi-v7a", "armeabi", "x86", "mips"})
    if (abi == narrow) return 16;
  *error = "unknown CPU ABI \"" + abi.substr(0, 40) + "\" (getprop ro.product.cpu.abi)";
  return std::nullopt;
}

std::pair<int, int> DisplayGeometry::shown() const {
  return rotation % 2 ? std::make_pair(natural_height, natural_width) : std::make_pair(natural_width, natural_height);
}

std::pair<int, int> frame_to_panel(const PanelAxes& panel, const DisplayGeometry& d, int x, int y) {
  const int nw = std::max(1, d.natural_width), nh = std::max(1, d.natural_height);
  auto [sw, sh] = d.shown();
  x = std::clamp(x, 0, std::max(1, sw) - 1);
  y = std::clamp(y, 0, std::max(1, sh) - 1);
  int nx = x, ny = y;
  switch (d.rotation) {
    case 1: nx = nw - 1 - y, ny = x; break;
    case 2: nx = nw - 1 - x, ny = nh - 1 - y; break;
    case 3: nx = y, ny = nh - 1 - x; break;
    default: break;
  }
  // Pixel centres onto the axis, as Android scales the axis back to pixels.
  auto onto = [](const AbsAxis& a, int n, int size) {
    const double span = static_cast<double>(a.max) - a.min + 1;
    return static_cast<int>(std::clamp<double>(a.min + std::floor((n + 0.5) * span / size), a.min, a.max));
  };
  return {onto(panel.x, nx, nw), onto(panel.y, ny, nh)};
}

std::pair<int, int> panel_to_frame(const PanelAxes& panel, const DisplayGeometry& d, int px, int py) {
  const int nw = std::max(1, d.natural_width), nh = std::max(1, d.natural_height);
  auto back = [](const AbsAxis& a, int v, int size) {
    const double span = static_cast<double>(a.max) - a.min + 1;
    const double n = std::floor((static_cast<double>(std::clamp(v, a.min, a.max)) - a.min) * size / span);
    return static_cast<int>(std::clamp<double>(n, 0, size - 1));
  };
  const int nx = back(panel.x, px, nw), ny = back(panel.y, py, nh);
  switch (d.rotation) {
    case 1: return {ny, nw - 1 - nx};
    case 2: return {nw - 1 - nx, nh - 1 - ny};
    case 3: return {nh - 1 - ny, nx};
    default: return {nx, ny};
  }
}

}  // namespace tapforge
