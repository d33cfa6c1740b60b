// UI dumps: the window hierarchy written as `uiautomator dump` writes it on a
// device, so that code reading real dumps reads the simulator's the same way.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace kelvane::sim {

// What a device answers to a dump while its UI never settles.
inline constexpr const char* kDumpIdleError = "ERROR: could not get idle state.";

struct DumpNode {
  std::string text;
  std::string id;      // resource-id
  std::string cls;     // class
  std::string desc;    // content-desc
  bool clickable = true;
  cv::Rect bounds;     // display pixels
};

// The whole dump: the header, <hierarchy rotation="R"> and one root
// FrameLayout of the package over the display holding `nodes` in order.
std::string write_ui_dump(const std::string& package, int rotation, cv::Size display,
                          const std::string& root_desc, const std::vector<DumpNode>& nodes);

}  // namespace kelvane::sim
