// kelvane-assets: the user's tool for the template images that cannot ship.
// It lists every image file the program refers to and where figdirs find it,
// saves a device screenshot, cuts a template out of one at the recording
// resolution of the entry that names it, guides the user through every screen
// cutting each image at its box, and checks a set of images against the
// user's screenshots. Commands answer an exit status and print one line
// saying why they failed.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace kelvane {

// A bare template file name: "tpl", then letters, digits, '_' or '-', then
// ".png"; nothing that could name a folder.
bool template_file_name(const std::string& name);

// The rectangle `rect` (pixels of `shot`) as the template matcher sees it on
// a screen `resolution` wide: the screenshot is scaled to that width first,
// so a 1920-wide crop of a 960-wide entry comes out halved. Nothing, with the
// reason in *error, when the rectangle is empty or leaves the screenshot.
std::optional<cv::Mat> cut_template(const cv::Mat& shot, const cv::Rect& rect,
                                    std::pair<int, int> resolution, std::string* error);

// The whole tool: `words` are the command line without the program name;
// guide reads the user's Enter from `in` (std::cin when not given).
int assets_tool(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);
int assets_tool(const std::vector<std::string>& words, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace kelvane
