// Whether a node came through its faults whole: it plays on after a fault
// (its cycles keep counting), its cycle count never goes back, its
// dictionaries parse at the end, no file was set aside as bad but those a
// case allows, and no sync request is left over; with the bounds on the
// figures (e2e_figures.h). These are expectations of a case's `expect`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_figures.h"
#include "value.h"

namespace kelvane::sim {

// After the `nth` log entry holding `after` (the first by default), at least
// `cycles` entries that begin a cycle ("运行次数N|...").
struct E2ePlaysOn {
  std::string after;
  int cycles = 1;
  int nth = 1;
};

struct E2eHealth {
  E2eFigureBounds figures;
  std::map<int, std::vector<E2ePlaysOn>> plays_on;  // node -> each fault it must play on after
  bool runstep_rises = false;  // no node's cycle count is below the one it logged before
  bool dicts_parse = false;    // every node dictionary in the working folder parses as a mapping
  bool no_sync_left = false;   // no sync request in tmpdir at the end
  // Files named "*.bad*" that may exist at the end (file-name patterns with
  // * and ?); any other fails. Nothing: not checked.
  std::optional<std::vector<std::string>> bad_files;
};

// Reads `key` of `expect` when it is one of these; *known says whether it
// was, and the result whether its value had the right form.
bool parse_health_key(const std::string& key, const tapforge::Value& v, E2eHealth* out, bool* known);

// What a run of one configuration left, as these expectations need it.
struct E2eHealthFacts {
  std::map<int, std::vector<std::string>> entries;  // node -> log entries
  std::string workdir, tmpdir;
  const E2eFigures* figures = nullptr;
};

// Every unmet expectation, one line each.
std::vector<std::string> judge_health(const E2eHealth& h, const E2eHealthFacts& facts);

// The N of each entry "运行次数N|...", in order.
std::vector<int> logged_runsteps(const std::vector<std::string>& entries);

}  // namespace kelvane::sim
