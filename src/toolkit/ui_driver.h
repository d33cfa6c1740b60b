// The UI-hierarchy driver: reads the window dump of an Android device (the
// format `uiautomator dump` writes, through Backend::ui_hierarchy), selects
// its nodes by exact text or by resource id, and clicks a node at the centre
// of its bounds through the device's own tap, with no screenshot.
//
// Bounds are pixels of the display as it is rotated, which is what a tap
// takes, so they are used as they stand. Each dump() asks the device once. A
// dump that failed, came back empty or does not parse is a miss (no nodes),
// logged once per kind for the life of the driver, never an error.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tapforge {

class deviceOB;

struct UiBounds {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

struct UiNode {
  std::string text;
  std::string resource_id;
  std::string class_name;
  std::string package;
  std::string content_desc;
  bool clickable = false;
  bool enabled = false;
  std::optional<UiBounds> bounds;  // nothing when missing or not "[l,t][r,b]"
};

struct UiDump {
  int rotation = 0;
  std::vector<UiNode> nodes;  // every node, in document order

  std::vector<UiNode> by_text(const std::string& text) const;
  std::vector<UiNode> by_id(const std::string& resource_id) const;
};

// Reads a dump; nothing, with the reason in *why, when it holds no hierarchy.
std::optional<UiDump> parse_ui_dump(const std::string& xml, std::string* why);
// "[l,t][r,b]" as bounds; nothing when it is not that.
std::optional<UiBounds> parse_ui_bounds(const std::string& text);

class UiDriver {
 public:
  explicit UiDriver(deviceOB* device) : device_(device) {}

  // The window now; no nodes on a miss.
  UiDump dump();
  // Taps the centre of the first node's bounds. False, logged, when the
  // selection is empty, its first node has no bounds, or the tap failed.
  bool click(const std::vector<UiNode>& selection);

 private:
  void miss(const std::string& kind, const std::string& why);

  deviceOB* device_;
  std::set<std::string> told_;
};

// The driver for a device that can dump its window (an Android backend that
// dumps); nullptr, with the reason in *why, for any other.
std::unique_ptr<UiDriver> make_ui_driver(deviceOB* device, std::string* why);

}  // namespace tapforge
