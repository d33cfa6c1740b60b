// Small tests on texts that the task's modules share (battle modes, run
// states and the like).
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace tapforge {

inline bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

inline bool is_one_of(std::string_view v, std::initializer_list<const char*> values) {
  return std::any_of(values.begin(), values.end(), [&](const char* x) { return v == x; });
}

}  // namespace tapforge
