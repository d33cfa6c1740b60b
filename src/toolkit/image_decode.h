// Decoding images that come from outside: a device's screencap, a user's
// screenshot or template file. A PNG's header is read before any pixel is
// decoded, so a small file that claims a huge image is refused with its size
// instead of filling the memory or aborting in the decoder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core/mat.hpp>

namespace tapforge {

// No screen or template is larger than this a side.
constexpr int kMaxImageSide = 8192;

// The largest image taken, either way round: a landscape frame of a screen
// whose natural size is portrait fits as well.
struct SizeLimit {
  int long_side = kMaxImageSide;
  int short_side = kMaxImageSide;

  bool admits(int width, int height) const;
  std::string text() const;  // "8192x8192"
};

// The frames of a screen of width x height: its sides and a margin (an eighth
// and 16 pixels), never past kMaxImageSide.
SizeLimit screen_frame_limit(int width, int height);

// The width and height a PNG header gives; nothing, with the reason in
// *error, when the data is not a PNG or its header is cut or gives a zero side.
std::optional<cv::Size> png_size(std::string_view data, std::string* error);

// The PNG decoded as BGR; nothing, with the reason, when it is not a PNG, it
// is larger than `limit` (told before decoding), or it does not decode.
std::optional<cv::Mat> decode_png(std::string_view data, const SizeLimit& limit, std::string* error);

// The width and height in a JPEG's frame header (its SOF marker); nothing,
// with the reason, when the data is not a JPEG or holds no frame header.
std::optional<cv::Size> jpeg_size(std::string_view data, std::string* error);

// The JPEG decoded as BGR, refused from its frame header when larger than `limit`.
std::optional<cv::Mat> decode_jpeg(std::string_view data, const SizeLimit& limit, std::string* error);

// An image file as BGR: a PNG within kMaxImageSide a side, or another format
// OpenCV reads; nothing, with the file and the reason in *error.
std::optional<cv::Mat> read_image_file(const std::string& path, std::string* error);

}  // namespace tapforge
