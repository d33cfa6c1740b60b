// Draws a simulated screen: template images at their recorded positions over
// a background, at any device resolution.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace kelvane::sim {

struct DrawnElement {
  cv::Mat image;              // BGR, at its own resolution (res_width wide screen)
  double x = 0, y = 0;        // record_pos of the element's centre
  int res_width = 960;        // the screen the image was cut at
  int res_height = 540;
};

// A screen of `device` size: a background that depends on `background_seed`,
// then each element scaled by the layout widths of the device over its
// recording screen, centred on its recorded position, later elements over
// earlier ones. A screen wider than 16:9 shows the 16:9 game centred, scaled
// by the height, as a real game does.
cv::Mat render_screen(const std::vector<DrawnElement>& elements, cv::Size device,
                      unsigned background_seed);

// The pixel box an element covers on a device of that size.
cv::Rect element_box(const DrawnElement& e, cv::Size device);

}  // namespace kelvane::sim
