// The persisted dictionaries of a node (learned positions, counters, state).
//
// read_dict gives the mapping in a file; a file that does not parse is
// renamed to "<name>.bad" (kept for the user), logged, and read as empty,
// so nothing ever overwrites a file that could not be read. save_dict writes
// the whole mapping atomically.
#pragma once

#include <string>

#include "value.h"

namespace tapforge {

Value read_dict(const std::string& file);
bool save_dict(const Value& dict, const std::string& file);

}  // namespace tapforge
