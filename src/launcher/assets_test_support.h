// Test support for kelvane-assets: one run of the tool on given words and
// standard input, with what it printed and its exit status. Tests only.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "assets_tool.h"

namespace kelvane::testing {

struct ToolRun {
  int status = 0;
  std::string out, err;
};

inline ToolRun run_assets_tool(const std::vector<std::string>& words, std::istream& in) {
  std::ostringstream out, err;
  ToolRun r;
  r.status = assets_tool(words, in, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

inline ToolRun run_assets_tool(const std::vector<std::string>& words) {
  std::istringstream none;
  return run_assets_tool(words, none);
}

}  // namespace kelvane::testing
