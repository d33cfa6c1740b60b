#include "debug_frames.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

namespace fs = std::filesystem;

DebugFolder node_debug_folder(int node) {
  DebugFolder f;
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(Settings::debug_dir) / fmt::format("node{}", node), ec);
  f.dir = ec ? path_join(Settings::debug_dir, fmt::format("node{}", node)) : dir.lexically_normal().string();
  f.keep = Settings::debug_keep;
  f.max_bytes = Settings::debug_max_bytes;
  return f;
}

namespace {

// Hershey fonts draw ASCII only.
std::string ascii(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      if ((c & 0xC0) == 0xC0) out += '?';
    } else {
      out += std::isprint(c) ? static_cast<char>(c) : '?';
    }
  }
  return out;
}

}  // namespace

cv::Mat draw_looks(const LookRecord& record) {
  if (record.frame().empty()) return cv::Mat();
  cv::Mat out = record.frame().clone();
  const cv::Scalar found(0, 200, 0), missed(0, 0, 255), shade(0, 0, 0);
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  const double scale = 0.4;
  for (const Look& l : record.looks()) {
    if (!l.box) continue;
    const cv::Scalar colour = l.found ? found : missed;
    cv::rectangle(out, *l.box, colour, 2);
    const std::string label = fmt::format("{} {:.2f}", ascii(l.name), l.score);
    int baseline = 0;
    const cv::Size ts = cv::getTextSize(label, font, scale, 1, &baseline);
    // Above the box, or inside it when the box touches the top edge.
    int y = l.box->y - 4;
    if (y - ts.height < 0) y = l.box->y + ts.height + 4;
    const cv::Point at(std::clamp(l.box->x, 0, std::max(0, out.cols - ts.width)), y);
    cv::putText(out, label, at, font, scale, shade, 3, cv::LINE_AA);
    cv::putText(out, label, at, font, scale, colour, 1, cv::LINE_AA);
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 character at text[i] (shortest form,
// no surrogate, at most U+10FFFF) and its code point; 0 when it is not one.
size_t utf8_char(const std::string& text, size_t i, uint32_t* cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = byte(0);
  size_t n;
  uint32_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
  else return 0;
  if (i + n > text.size() || byte(1) < lo || byte(1) > hi) return 0;
  *cp = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (byte(k) & 0x3F);
  }
  return n;
}

// Characters that would hide or reorder what a listing shows: C1 controls,
// line separators and the bidirectional marks, embeddings and overrides.
bool hides_text(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// A text as a file name part: well-formed UTF-8 characters whole, other
// bytes, and characters unfit for a name or that hide text, made '_', at
// most `room` bytes.
std::string name_part(const std::string& text, size_t room) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t n = c < 0x80 ? 0 : utf8_char(text, i, &cp);
    std::string piece;
    if (n > 0) piece = hides_text(cp) ? "_" : text.substr(i, n);
    else piece = (std::isalnum(c) || c == '_' || c == '-' || c == '.') ? std::string(1, static_cast<char>(c)) : "_";
    if (out.size() + piece.size() > room) break;
    out += piece;
    i += std::max<size_t>(n, 1);
  }
  return out;
}

}  // namespace

std::string request_operation(const std::string& request) {
  const size_t colon = request.find(':');
  std::string op = request.substr(0, colon);
  if (!op.empty() && op.front() == '[') op = op.substr(1, op.find(']') == std::string::npos ? std::string::npos : op.find(']') - 1);
  // The body's first words say what went wrong ("set_timelimit:登录游戏.运行.3.次..."
  // names the operation that ran out of time).
  std::string what;
  if (colon != std::string::npos) {
    what = request.substr(colon + 1);
    what = what.substr(0, what.find_first_of(".,:;[( \t\r\n"));
  }
  std::string out = name_part(op, 48);
  const std::string more = name_part(what, 48 - std::min<size_t>(48, out.size() + 1));
  if (!more.empty()) out += (out.empty() ? "" : "-") + more;
  // Dots only between words: no hidden file, no "..".
  while (!out.empty() && out.front() == '.') out.erase(0, 1);
  for (size_t p; (p = out.find("..")) != std::string::npos;) out.replace(p, 2, "_");
  return out.empty() ? "request" : out;
}

bool is_debug_frame_name(const std::string& name) {
  if (name.size() < 21 || name.find('/') != std::string::npos) return false;
  for (int i = 0; i < 16; ++i) {
    const char c = name[i];
    if (i == 8 || i == 15 ? c != '-' : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return name.compare(name.size() - 4, 4, ".jpg") == 0;
}

std::vector<FrameFile> list_debug_frames(const std::string& dir) {
  std::vector<std::tuple<fs::file_time_type, std::string, long long>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e;
    if (!is_debug_frame_name(name) || !it->is_regular_file(e) || it->is_symlink(e)) continue;
    const auto bytes = it->file_size(e);
    const auto when = it->last_write_time(e);
    if (!e) found.emplace_back(when, name, static_cast<long long>(bytes));
  }
  std::sort(found.begin(), found.end());
  std::vector<FrameFile> out;
  for (auto& [when, name, bytes] : found) out.push_back({name, bytes});
  return out;
}

void trim_debug_folder(const DebugFolder& folder, const std::string& spare,
                       const std::function<bool(const std::string& path)>& remove) {
  auto frames = list_debug_frames(folder.dir);
  long long total = 0;
  for (const auto& f : frames) total += f.bytes;
  size_t count = frames.size();
  for (const auto& f : frames) {
    if (static_cast<long long>(count) <= folder.keep && total <= folder.max_bytes) break;
    // One that stays (another user's, made immutable) must not shield the
    // newer ones: the cap still holds by the frames after it.
    if (f.name == spare || !remove(path_join(folder.dir, f.name))) continue;
    --count;
    total -= f.bytes;
  }
}

std::optional<std::string> save_debug_frame(const DebugFolder& folder, const LookRecord& record,
                                            const std::string& request, double now) {
  if (folder.keep <= 0 || record.frame().empty()) return std::nullopt;
  std::vector<unsigned char> jpeg;
  try {
    if (!cv::imencode(".jpg", draw_looks(record), jpeg, {cv::IMWRITE_JPEG_QUALITY, 80})) jpeg.clear();
  } catch (const std::exception& e) {
    TimeErr(std::string("debug frame not encoded: ") + e.what());
    return std::nullopt;
  }
  if (jpeg.empty()) return std::nullopt;
  if (static_cast<long long>(jpeg.size()) > folder.max_bytes) {
    TimeErr(fmt::format("debug frame of {} bytes passes debug_max_bytes ({}): not saved", jpeg.size(),
                        folder.max_bytes));
    return std::nullopt;
  }
  // The frames show the device's screen: the owner's to see, like the log.
  std::string why;
  if (!make_private_dirs(folder.dir, &why)) {
    TimeErr("debug frame folder " + folder.dir + " cannot be made: " + why);
    return std::nullopt;
  }
  const std::string stem = format_local(now, "%Y%m%d-%H%M%S") + "-" + request_operation(request);
  std::string path = path_join(folder.dir, stem + ".jpg");
  for (int i = 2; file_exists(path) && i < 1000; ++i) path = path_join(folder.dir, fmt::format("{}-{}.jpg", stem, i));
  if (!write_file_atomic(path, std::string(jpeg.begin(), jpeg.end()), kPrivateFileMode)) return std::nullopt;
  trim_debug_folder(folder, fs::path(path).filename().string());
  return path;
}

}  // namespace tapforge
