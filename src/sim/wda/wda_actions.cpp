#include "wda_actions.h"

#include <cmath>
#include <set>

namespace kelvane::sim {

using nlohmann::json;

namespace {

std::string text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

bool number(const json& item, const char* key, double* out) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_number()) return false;
  *out = it->get<double>();
  return std::isfinite(*out);
}

// A duration in milliseconds, 0 when absent; false when negative or no number.
bool duration(const json& item, double* seconds) {
  *seconds = 0;
  auto it = item.find("duration");
  if (it == item.end() || it->is_null()) return true;
  double ms = 0;
  if (!number(item, "duration", &ms) || ms < 0) return false;
  *seconds = ms / 1000;
  return true;
}

bool pointer_sequence(const json& seq, const std::string& id, std::vector<WdaGesture>* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "Action sequence '" + id + "': " + why;
    return false;
  };
  const json params = seq.value("parameters", json::object());
  const std::string type = params.is_object() && !text(params, "pointerType").empty() ? text(params, "pointerType")
                                                                                     : "mouse";
  if (type != "touch") return fail("only pointerType 'touch' is supported, not '" + type + "'");
  auto items = seq.find("actions");
  if (items == seq.end() || !items->is_array() || items->empty()) return fail("actions should be a non-empty list");
  const json& first = (*items)[0];
  if (!first.is_object() || text(first, "type") != "pointerMove")
    return fail("the first action should be pointerMove");
  double x = 0, y = 0, since_down = 0;
  bool down = false;
  WdaGesture g;
  for (size_t i = 0; i < items->size(); ++i) {
    const json& item = (*items)[i];
    const std::string at = "action " + std::to_string(i) + ": ";
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) return fail(at + "no type");
    const std::string kind = item["type"].get<std::string>();
    double seconds = 0;
    if (kind == "pointerMove") {
      if (!duration(item, &seconds)) return fail(at + "duration should be 0 or more milliseconds");
      const json origin = item.value("origin", json("viewport"));
      double nx = 0, ny = 0;
      if (!number(item, "x", &nx) || !number(item, "y", &ny)) return fail(at + "x and y are both needed");
      if (origin == "viewport") {
        x = nx;
        y = ny;
      } else if (origin == "pointer") {
        x += nx;
        y += ny;
      } else {
        return fail(at + "only the viewport and pointer origins are supported here");
      }
    } else if (kind == "pause") {
      if (!duration(item, &seconds)) return fail(at + "duration should be 0 or more milliseconds");
    } else if (kind == "pointerDown") {
      if (down) return fail(at + "the pointer is down already");
      down = true;
      since_down = 0;
      g = WdaGesture{x, y, x, y, 0};
    } else if (kind == "pointerUp") {
      if (!down) return fail(at + "the pointer is not down");
      down = false;
      g.x2 = x;
      g.y2 = y;
      g.seconds = since_down;
      out->push_back(g);
    } else {
      return fail(at + "unknown action type '" + kind + "'");
    }
    since_down += seconds;
  }
  if (down) return fail("the pointer is still down at the end");
  return true;
}

}  // namespace

std::optional<std::vector<WdaGesture>> parse_wda_actions(const json& body, std::string* error) {
  auto seqs = body.is_object() ? body.find("actions") : body.end();
  if (!body.is_object() || seqs == body.end() || !seqs->is_array() || seqs->empty()) {
    *error = "'actions' should be a non-empty list of action sequences";
    return std::nullopt;
  }
  std::vector<WdaGesture> out;
  std::set<std::string> ids;
  for (const json& seq : *seqs) {
    if (!seq.is_object() || !seq.contains("id") || !seq["id"].is_string() || seq["id"].get<std::string>().empty()) {
      *error = "Every action sequence needs a non-empty 'id'";
      return std::nullopt;
    }
    const std::string id = seq["id"].get<std::string>();
    if (!ids.insert(id).second) {
      *error = "Action sequence ids should be unique: '" + id + "' is repeated";
      return std::nullopt;
    }
    const std::string type = text(seq, "type");
    if (type == "pointer") {
      if (!pointer_sequence(seq, id, &out, error)) return std::nullopt;
    } else if (type != "key" && type != "none") {
      *error = "Action sequence '" + id + "': unknown type '" + type + "'";
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace kelvane::sim
