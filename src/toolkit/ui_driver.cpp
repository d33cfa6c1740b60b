#include "ui_driver.h"

#include <pugixml.hpp>

#include <cstdio>

#include "device.h"
#include "log.h"

namespace tapforge {

namespace {

bool attribute_true(const pugi::xml_node& n, const char* name) {
  return std::string(n.attribute(name).as_string()) == "true";
}

UiNode read_node(const pugi::xml_node& n) {
  UiNode u;
  u.text = n.attribute("text").as_string();
  u.resource_id = n.attribute("resource-id").as_string();
  u.class_name = n.attribute("class").as_string();
  u.package = n.attribute("package").as_string();
  u.content_desc = n.attribute("content-desc").as_string();
  u.clickable = attribute_true(n, "clickable");
  u.enabled = attribute_true(n, "enabled");
  u.bounds = parse_ui_bounds(n.attribute("bounds").as_string());
  return u;
}

void collect(const pugi::xml_node& parent, std::vector<UiNode>* out) {
  for (pugi::xml_node n = parent.child("node"); n; n = n.next_sibling("node")) {
    out->push_back(read_node(n));
    collect(n, out);
  }
}

}  // namespace

std::optional<UiBounds> parse_ui_bounds(const std::string& text) {
  UiBounds b;
  int used = 0;
  if (std::sscanf(text.c_str(), "[%d,%d][%d,%d]%n", &b.left, &b.top, &b.right, &b.bottom, &used) != 4 ||
      used != static_cast<int>(text.size()))
    return std::nullopt;
  return b;
}

std::optional<UiDump> parse_ui_dump(const std::string& xml, std::string* why) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) {
    *why = std::string("not XML: ") + r.description() + " at byte " + std::to_string(r.offset);
    return std::nullopt;
  }
  pugi::xml_node root = doc.child("hierarchy");
  if (!root) {
    *why = "no <hierarchy> in it";
    return std::nullopt;
  }
  UiDump dump;
  dump.rotation = root.attribute("rotation").as_int(0);
  collect(root, &dump.nodes);
  return dump;
}

std::vector<UiNode> UiDump::by_text(const std::string& text) const {
  std::vector<UiNode> out;
  for (const auto& n : nodes)
    if (n.text == text) out.push_back(n);
  return out;
}

std::vector<UiNode> UiDump::by_id(const std::string& resource_id) const {
  std::vector<UiNode> out;
  for (const auto& n : nodes)
    if (n.resource_id == resource_id) out.push_back(n);
  return out;
}

void UiDriver::miss(const std::string& kind, const std::string& why) {
  // Animated screens fail dumps again and again; one line per kind says it.
  if (!told_.insert(kind).second) return;
  TimeErr("UI层次: " + why + " (此类情况只提示一次)");
}

UiDump UiDriver::dump() {
  Backend* backend = device_ ? device_->backend() : nullptr;
  std::optional<std::string> xml = backend ? backend->ui_hierarchy() : std::nullopt;
  if (!xml) {
    miss("failed", "获取UI层次失败");
    return {};
  }
  if (xml->find_first_not_of(" \t\r\n") == std::string::npos) {
    miss("empty", "UI层次为空");
    return {};
  }
  std::string why;
  auto parsed = parse_ui_dump(*xml, &why);
  if (!parsed) {
    miss("unparsable", "UI层次无法解析: " + why);
    return {};
  }
  return *parsed;
}

bool UiDriver::click(const std::vector<UiNode>& selection) {
  if (selection.empty()) return false;
  const UiNode& first = selection.front();
  if (!first.bounds || first.bounds->empty()) {
    TimeErr("UI节点没有可点击的范围: " + (first.text.empty() ? first.resource_id : first.text));
    return false;
  }
  const UiBounds& b = *first.bounds;
  return device_ && device_->tap((b.left + b.right) / 2.0, (b.top + b.bottom) / 2.0);
}

std::unique_ptr<UiDriver> make_ui_driver(deviceOB* device, std::string* why) {
  if (!device || !device->backend()) {
    *why = "没有设备";
    return nullptr;
  }
  if (device->设备类型 != "android") {
    *why = "UI层次只支持安卓设备";
    return nullptr;
  }
  if (!device->backend()->dumps_ui()) {
    *why = "该设备连接方式不支持获取UI层次";
    return nullptr;
  }
  return std::make_unique<UiDriver>(device);
}

}  // namespace tapforge
