// The persisted dictionaries of a node (learned positions, counters, state).
//
// read_dict gives the mapping in a file. A file that was read but does not
// parse (or is not a mapping) is renamed to "<name>.bad", or "<name>.bad.N"
// when earlier ones are kept there, logged, and read as empty. A file that
// cannot be read at all (permission, I/O error, not a regular file) is left
// where it is and reported as unreadable, so that its owner does not write
// over what nobody could look at. save_dict writes the whole mapping
// atomically; read_dict first removes the temp files of saves whose process
// died before the rename.
#pragma once

#include <string>

#include "value.h"

namespace tapforge {

// *unreadable (when given) is set for a file that exists but could not be read.
Value read_dict(const std::string& file, bool* unreadable = nullptr);
bool save_dict(const Value& dict, const std::string& file);

// Renames file to the first free name of "<file>.bad", "<file>.bad.1", ...
// without ever replacing one; the name taken, or empty (errno set) on failure.
std::string keep_as_bad(const std::string& file);

}  // namespace tapforge
