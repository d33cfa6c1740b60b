#include "device_answers.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace tapforge {

namespace {

uint32_t le32(const std::string& data, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The package of "Window{1a2b u0 PKG/ACT}" or "ActivityRecord{1a u0 PKG/.ACT t12}".
std::string package_in_record(const std::string& value) {
  size_t open = value.find('{');
  size_t close = value.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  std::string inner = value.substr(open + 1, close - open - 1);
  size_t pos = 0;
  while (pos < inner.size()) {
    size_t end = inner.find(' ', pos);
    if (end == std::string::npos) end = inner.size();
    std::string word = inner.substr(pos, end - pos);
    pos = end + 1;
    size_t slash = word.find('/');
    if (slash != std::string::npos) {
      std::string pkg = word.substr(0, slash);
      return valid_package_name(pkg) ? pkg : "";
    }
  }
  return "";
}

bool parse_size(const std::string& text, std::pair<int, int>* out) {
  size_t x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
  std::string w = text.substr(0, x), h = text.substr(x + 1);
  if (w.size() > 5 || h.size() > 5) return false;
  for (char c : w + h)
    if (!is_digit(c)) return false;
  int wi = std::stoi(w), hi = std::stoi(h);
  if (wi <= 0 || hi <= 0) return false;
  *out = {wi, hi};
  return true;
}

}  // namespace

bool valid_package_name(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  int words = 0;
  bool at_start = true;
  for (char c : name) {
    if (at_start) {
      if (!is_letter(c)) return false;
      at_start = false;
      ++words;
    } else if (c == '.') {
      at_start = true;
    } else if (!is_letter(c) && !is_digit(c) && c != '_') {
      return false;
    }
  }
  return !at_start && words >= 2;
}

std::optional<cv::Mat> decode_raw_screencap(const std::string& data, std::string* error, const SizeLimit& limit) {
  if (data.size() < 12) {
    *error = "screencap answered " + std::to_string(data.size()) + " bytes, less than its header";
    return std::nullopt;
  }
  uint32_t w = le32(data, 0), h = le32(data, 4), format = le32(data, 8);
  if (w == 0 || h == 0 || w > 16384 || h > 16384) {
    *error = "screencap header gives an impossible size " + std::to_string(w) + "x" + std::to_string(h);
    return std::nullopt;
  }
  uint64_t pixels = static_cast<uint64_t>(w) * h * 4;
  if (data.size() < pixels + 12) {
    *error = "screencap frame truncated: " + std::to_string(data.size()) + " bytes for " + std::to_string(w) +
             "x" + std::to_string(h);
    return std::nullopt;
  }
  uint64_t header = data.size() - pixels;
  if (header != 12 && header != 16) {
    *error = "screencap answered " + std::to_string(data.size()) + " bytes, not a " + std::to_string(w) + "x" +
             std::to_string(h) + " frame";
    return std::nullopt;
  }
  // 1 is RGBA_8888, 2 RGBX_8888: the same bytes for our purpose.
  if (format != 1 && format != 2) {
    *error = "screencap pixel format " + std::to_string(format) + " is not RGBA";
    return std::nullopt;
  }
  if (!limit.admits(static_cast<int>(w), static_cast<int>(h))) {
    *error = "screencap answered a " + std::to_string(w) + "x" + std::to_string(h) + " frame, larger than " +
             limit.text() + ": refused";
    return std::nullopt;
  }
  cv::Mat rgba(static_cast<int>(h), static_cast<int>(w), CV_8UC4,
               const_cast<char*>(data.data() + header));
  cv::Mat bgr;
  cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
  return bgr;
}

std::optional<cv::Mat> decode_png_screencap(const std::string& data, std::string* error, const SizeLimit& limit) {
  std::string why;
  auto size = png_size(data, &why);
  if (!size) {
    *error = "screencap -p did not answer a PNG (" + std::to_string(data.size()) + " bytes): " + why;
    return std::nullopt;
  }
  // Told by the header, before a byte is inflated: a few kilobytes can claim
  // gigabytes of pixels.
  if (!limit.admits(size->width, size->height)) {
    *error = "screencap -p answered a " + std::to_string(size->width) + "x" + std::to_string(size->height) +
             " PNG, larger than " + limit.text() + ": refused";
    return std::nullopt;
  }
  auto frame = decode_png(data, limit, &why);
  if (!frame) {
    *error = "screencap -p answered a PNG that does not decode (" + std::to_string(data.size()) + " bytes)";
    return std::nullopt;
  }
  return frame;
}

std::optional<std::string> focused_package(const std::string& dumpsys, std::string* error) {
  bool seen = false;
  std::string from_app;
  for (const std::string& raw : lines_of(dumpsys)) {
    std::string line = trim(raw);
    if (line.rfind("mCurrentFocus=", 0) == 0) {
      seen = true;
      std::string pkg = package_in_record(line);
      if (!pkg.empty()) return pkg;
    } else if (line.rfind("mFocusedApp=", 0) == 0) {
      seen = true;
      if (from_app.empty()) from_app = package_in_record(line);
    }
  }
  if (!seen) {
    *error = "dumpsys window has no mCurrentFocus or mFocusedApp line";
    return std::nullopt;
  }
  return from_app;
}

namespace {

struct WmSizes {
  std::optional<std::pair<int, int>> physical, override_size;
};

WmSizes read_wm_sizes(const std::string& text) {
  WmSizes out;
  for (const std::string& raw : lines_of(text)) {
    std::string line = trim(raw);
    std::pair<int, int> size;
    if (line.rfind("Physical size:", 0) == 0 && parse_size(trim(line.substr(14)), &size)) out.physical = size;
    if (line.rfind("Override size:", 0) == 0 && parse_size(trim(line.substr(14)), &size)) out.override_size = size;
  }
  return out;
}

}  // namespace

std::optional<std::pair<int, int>> parse_wm_size(const std::string& text, std::string* error) {
  WmSizes sizes = read_wm_sizes(text);
  if (sizes.override_size) return sizes.override_size;
  if (sizes.physical) return sizes.physical;
  *error = "wm size gave no size: \"" + trim(text).substr(0, 80) + "\"";
  return std::nullopt;
}

std::optional<SizeLimit> wm_size_frame_limit(const std::string& text) {
  WmSizes sizes = read_wm_sizes(text);
  std::optional<SizeLimit> out;
  for (const auto& size : {sizes.physical, sizes.override_size}) {
    if (!size) continue;
    SizeLimit l = screen_frame_limit(size->first, size->second);
    if (!out) out = l;
    out->long_side = std::max(out->long_side, l.long_side);
    out->short_side = std::max(out->short_side, l.short_side);
  }
  return out;
}

bool pm_path_found(const std::string& text) {
  for (const std::string& raw : lines_of(text))
    if (trim(raw).rfind("package:/", 0) == 0) return true;
  return false;
}

bool monkey_started(const std::string& text) {
  return text.find("Events injected: 1") != std::string::npos && text.find("monkey aborted") == std::string::npos;
}

std::optional<std::string> uiautomator_dump_path(const std::string& text, std::string* error) {
  // The tool's own spelling, "hierchary", is what devices print.
  for (const char* marker : {"UI hierchary dumped to:", "UI hierarchy dumped to:"}) {
    size_t at = text.find(marker);
    if (at == std::string::npos) continue;
    size_t start = at + std::strlen(marker);
    size_t end = text.find_first_of("\r\n", start);
    std::string path = trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The path goes into the next command: plain path characters only.
    if (!path.empty() && path[0] == '/' &&
        path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") ==
            std::string::npos)
      return path;
  }
  std::string said = trim(text);
  *error = "uiautomator dump failed: " + (said.empty() ? std::string("no answer") : said.substr(0, 120));
  return std::nullopt;
}

}  // namespace tapforge
