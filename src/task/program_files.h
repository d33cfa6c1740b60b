// Where the program's own files are: the running executable and the assets
// folder (template images, the preset dictionaries) that ships beside it.
//
// The assets folder is the first of <exe dir>/assets, <exe dir>/../assets and
// the source tree's assets folder (baked in at build time, for runs from the
// build tree) that exists; tools and tests may set it instead.
#pragma once

#include <string>

namespace kelvane {

// The path of the running program file; empty when it cannot be had.
std::string executable_path();

std::string assets_dir();
// Replaces the search (an empty folder restores it).
void set_assets_dir(const std::string& dir);

// The shipped images come after the user's folders: appends the assets
// folder to Settings::figdirs, keeping the first occurrence of each folder.
void add_assets_to_figdirs();

}  // namespace kelvane
