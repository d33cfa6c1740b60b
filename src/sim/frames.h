// The frames a simulated device shows: a screen with its pop-ups, the
// launcher and the loading frame, and where a screen's elements lie.
//
// Everything is drawn at the device size given; elements are placed and
// scaled as render_screen does, so element boxes here match the pixels.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "render.h"
#include "scenario.h"
#include "template_set.h"

namespace kelvane::sim {

// Whether an element is on show now; nothing: every element is.
using ShowsNow = std::function<bool(const Element&)>;

// An element as the renderer draws it: its image from `templates`, its place and recording size.
DrawnElement drawn_element(const Element& e, TemplateSet& templates);

// The drawn form of a layer's elements.
std::vector<DrawnElement> layer_elements(const Layer& layer, TemplateSet& templates,
                                         const ShowsNow& shows = nullptr);

// A screen with pop-ups over it (topmost last); unknown pop-ups are skipped.
cv::Mat screen_frame(const Scenario& scenario, TemplateSet& templates, const Screen& screen,
                     const std::vector<std::string>& popups, cv::Size device,
                     const ShowsNow& shows = nullptr);

enum class PlainFrame { Launcher, Loading };
cv::Mat plain_frame(PlainFrame which, cv::Size device);

// A stable number for a name (the screen background's seed).
unsigned name_seed(const std::string& name);

}  // namespace kelvane::sim
