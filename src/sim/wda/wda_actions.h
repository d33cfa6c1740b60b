// W3C pointer actions, as a WebDriverAgent server takes them on
// POST /session/{id}/actions, turned into the touches and swipes they make.
//
// Only touch pointers are taken ("pointerType": "touch"; the W3C default,
// mouse, is refused), each sequence needs a unique id and must begin with a
// pointerMove; durations are milliseconds, positions points in the viewport
// or relative to the pointer. Key and none sequences only pass time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelvane::sim {

// One press of a finger, from down to up, in points.
struct WdaGesture {
  double x = 0, y = 0;    // where it went down
  double x2 = 0, y2 = 0;  // where it came up
  double seconds = 0;     // from down to up
  bool moves() const { return x != x2 || y != y2; }
};

// The gestures of an actions body, sequence by sequence; nothing, with the
// message the server gives, when the body breaks a rule.
std::optional<std::vector<WdaGesture>> parse_wda_actions(const nlohmann::json& body, std::string* error);

}  // namespace kelvane::sim
