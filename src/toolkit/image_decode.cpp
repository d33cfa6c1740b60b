#include "image_decode.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "files.h"

namespace tapforge {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// Screenshots and templates as PNG are far below this; a file past it is not one.
constexpr size_t kMaxImageFileBytes = 64u << 20;

bool is_png(std::string_view data) { return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0; }

uint32_t be32(std::string_view data, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Decodes what OpenCV reads; its own size checks throw.
std::optional<cv::Mat> decode(std::string_view data, std::string* error) {
  if (data.size() > static_cast<size_t>(INT32_MAX)) {
    *error = fmt::format("{} bytes are too many for an image", data.size());
    return std::nullopt;
  }
  const cv::Mat bytes(1, static_cast<int>(data.size()), CV_8UC1, const_cast<char*>(data.data()));
  cv::Mat image;
  try {
    image = cv::imdecode(bytes, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    image.release();
  }
  if (image.empty()) {
    *error = fmt::format("an image that does not decode ({} bytes)", data.size());
    return std::nullopt;
  }
  return image;
}

}  // namespace

bool SizeLimit::admits(int width, int height) const {
  const auto [small, large] = std::minmax(width, height);
  return small <= short_side && large <= long_side;
}

std::string SizeLimit::text() const { return fmt::format("{}x{}", long_side, short_side); }

SizeLimit screen_frame_limit(int width, int height) {
  // minmax gives references: to named values, not to temporaries.
  const int w = std::max(width, 1), h = std::max(height, 1);
  const auto [small, large] = std::minmax(w, h);
  auto widen = [](int side) { return std::min(kMaxImageSide, side + side / 8 + 16); };
  return {widen(large), widen(small)};
}

std::optional<cv::Size> png_size(std::string_view data, std::string* error) {
  if (!is_png(data)) {
    *error = fmt::format("not a PNG ({} bytes)", data.size());
    return std::nullopt;
  }
  // The signature, then the IHDR chunk: length 13, "IHDR", width, height (big-endian).
  if (data.size() < 24 || be32(data, 8) != 13 || data.substr(12, 4) != "IHDR") {
    *error = fmt::format("a PNG without its header ({} bytes)", data.size());
    return std::nullopt;
  }
  const uint32_t w = be32(data, 16), h = be32(data, 20);
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
    *error = fmt::format("a PNG whose header gives an impossible size {}x{}", w, h);
    return std::nullopt;
  }
  return cv::Size(static_cast<int>(w), static_cast<int>(h));
}

namespace {

// Decodes an image whose header gave `size`, within `limit`; `kind` names the
// format in the reasons.
std::optional<cv::Mat> decode_sized(std::string_view data, std::optional<cv::Size> size, const SizeLimit& limit,
                                    const char* kind, std::string* error) {
  if (!size) return std::nullopt;
  if (!limit.admits(size->width, size->height)) {
    *error = fmt::format("a {} of {}x{}, larger than {}: not decoded", kind, size->width, size->height, limit.text());
    return std::nullopt;
  }
  auto image = decode(data, error);
  // The decoder goes by the same header; a mismatch is a broken file.
  if (image && image->size() != *size) {
    *error = fmt::format("a {} of {}x{} that decodes as {}x{}", kind, size->width, size->height, image->cols,
                         image->rows);
    return std::nullopt;
  }
  return image;
}

}  // namespace

std::optional<cv::Mat> decode_png(std::string_view data, const SizeLimit& limit, std::string* error) {
  return decode_sized(data, png_size(data, error), limit, "PNG", error);
}

std::optional<cv::Size> jpeg_size(std::string_view data, std::string* error) {
  auto byte = [&](size_t at) { return static_cast<unsigned char>(data[at]); };
  if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
    *error = fmt::format("not a JPEG ({} bytes)", data.size());
    return std::nullopt;
  }
  // Segments: FF, a marker, a big-endian length that counts itself; the
  // frame header comes before the scan.
  size_t at = 2;
  while (at + 4 <= data.size()) {
    if (byte(at) != 0xFF) break;
    const unsigned marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    const size_t length = (byte(at + 2) << 8) | byte(at + 3);
    if (length < 2) break;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 9 > data.size()) break;
      const int h = (byte(at + 5) << 8) | byte(at + 6), w = (byte(at + 7) << 8) | byte(at + 8);
      if (w == 0 || h == 0) break;
      return cv::Size(w, h);
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the scan or the end, and no frame header yet
    at += 2 + length;
  }
  *error = fmt::format("a JPEG without its frame header ({} bytes)", data.size());
  return std::nullopt;
}

std::optional<cv::Mat> decode_jpeg(std::string_view data, const SizeLimit& limit, std::string* error) {
  return decode_sized(data, jpeg_size(data, error), limit, "JPEG", error);
}

std::optional<cv::Mat> read_image_file(const std::string& path, std::string* error) {
  std::string data, why;
  if (!read_whole_file(path, &data, error, kMaxImageFileBytes)) return std::nullopt;
  auto image = is_png(data) ? decode_png(data, SizeLimit{}, &why) : decode(data, &why);
  if (!image) *error = fmt::format("{}: {}", path, why);
  return image;
}

}  // namespace tapforge
