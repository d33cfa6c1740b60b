#include "render.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "template.h"

namespace kelvane::sim {
namespace {

// A smooth colour field under a fine grain: texture everywhere, so no region
// is flat, yet no edges or shapes that a template could lock onto (smooth
// blobs of a template's size would score like a blurred template). The grain
// is made at 960 pixels wide and scaled, so every resolution shows the same.
cv::Mat background(cv::Size device, unsigned seed) {
  cv::RNG rng(0x9e3779b9u ^ (static_cast<uint64_t>(seed) * 2654435761u + 1));
  cv::Mat coarse(5, 9, CV_32FC3);
  rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(60), cv::Scalar::all(170));
  // Made at 960 wide in floats, then scaled in bytes: a full-size float
  // image costs more than all the rest of a frame.
  cv::Size fine(960, std::max(1, static_cast<int>(std::lround(960.0 * device.height / device.width))));
  cv::Mat field, grain(fine, CV_32FC3);
  cv::resize(coarse, field, fine, 0, 0, cv::INTER_CUBIC);
  rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(12));
  cv::GaussianBlur(grain, grain, cv::Size(0, 0), 0.7);
  cv::Mat out;
  cv::Mat(field + grain).convertTo(out, CV_8UC3);
  if (fine != device) cv::resize(out, out, device, 0, 0, cv::INTER_LINEAR);
  return out;
}

double scale_of(const DrawnElement& e, cv::Size device) {
  if (e.res_width <= 0 || e.res_height <= 0) return 1.0;
  return tapforge::layout_width(device.width, device.height) / tapforge::layout_width(e.res_width, e.res_height);
}

cv::Size scaled_size(const DrawnElement& e, cv::Size device) {
  double s = scale_of(e, device);
  return {std::max(1, static_cast<int>(std::lround(e.image.cols * s))),
          std::max(1, static_cast<int>(std::lround(e.image.rows * s)))};
}

}  // namespace

cv::Rect element_box(const DrawnElement& e, cv::Size device) {
  cv::Size s = scaled_size(e, device);
  auto [cx, cy] = tapforge::record_pos_to_pixel({e.x, e.y}, device.width, device.height);
  return {static_cast<int>(std::lround(cx - s.width / 2.0)), static_cast<int>(std::lround(cy - s.height / 2.0)),
          s.width, s.height};
}

cv::Mat render_screen(const std::vector<DrawnElement>& elements, cv::Size device,
                      unsigned background_seed) {
  if (device.width <= 0 || device.height <= 0) return cv::Mat();
  cv::Mat screen = background(device, background_seed);
  const cv::Rect whole(0, 0, device.width, device.height);
  for (const DrawnElement& e : elements) {
    if (e.image.empty()) continue;
    cv::Rect box = element_box(e, device);
    cv::Rect shown = box & whole;
    if (shown.empty()) continue;
    cv::Mat image = e.image;
    if (image.channels() == 4) cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
    if (image.channels() == 1) cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    cv::Mat scaled;
    if (box.size() == image.size()) {
      scaled = image;
    } else {
      int interpolation = box.area() < image.size().area() ? cv::INTER_AREA : cv::INTER_LINEAR;
      cv::resize(image, scaled, box.size(), 0, 0, interpolation);
    }
    scaled(shown - box.tl()).copyTo(screen(shown));
  }
  return screen;
}

}  // namespace kelvane::sim
