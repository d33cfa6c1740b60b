#include "ui_dump.h"

namespace kelvane::sim {

namespace {

// As the device escapes attribute values; other text (Chinese included) stays UTF-8.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string bounds(const cv::Rect& r) {
  return "[" + std::to_string(r.x) + "," + std::to_string(r.y) + "][" + std::to_string(r.x + r.width) + "," +
         std::to_string(r.y + r.height) + "]";
}

std::string node(int index, const DumpNode& n, const std::string& package) {
  const char* clickable = n.clickable ? "true" : "false";
  return "<node index=\"" + std::to_string(index) + "\" text=\"" + escape(n.text) + "\" resource-id=\"" +
         escape(n.id) + "\" class=\"" + escape(n.cls) + "\" package=\"" + escape(package) + "\" content-desc=\"" +
         escape(n.desc) + "\" checkable=\"false\" checked=\"false\" clickable=\"" + clickable +
         "\" enabled=\"true\" focusable=\"" + clickable +
         "\" focused=\"false\" scrollable=\"false\" long-clickable=\"false\" password=\"false\" selected=\"false\" "
         "bounds=\"" + bounds(n.bounds) + "\"";
}

}  // namespace

std::string write_ui_dump(const std::string& package, int rotation, cv::Size display,
                          const std::string& root_desc, const std::vector<DumpNode>& nodes) {
  DumpNode root;
  root.cls = "android.widget.FrameLayout";
  root.desc = root_desc;
  root.clickable = false;
  root.bounds = {0, 0, display.width, display.height};
  std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"" +
                    std::to_string(rotation) + "\">";
  xml += node(0, root, package) + ">";
  for (size_t i = 0; i < nodes.size(); ++i) xml += node(static_cast<int>(i), nodes[i], package) + " />";
  xml += "</node></hierarchy>";
  return xml;
}

}  // namespace kelvane::sim
