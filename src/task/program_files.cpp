#include "program_files.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "settings.h"

namespace kelvane {

namespace fs = std::filesystem;

namespace {

std::string& assets_override() {
  static std::string dir;
  return dir;
}

}  // namespace

std::string executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string assets_dir() {
  if (!assets_override().empty()) return assets_override();
  std::vector<fs::path> candidates;
  std::string exe = executable_path();
  if (!exe.empty()) {
    fs::path dir = fs::path(exe).parent_path();
    candidates.push_back(dir / "assets");
    candidates.push_back(dir.parent_path() / "assets");
  }
#ifdef KELVANE_SOURCE_ASSETS
  candidates.push_back(KELVANE_SOURCE_ASSETS);
#endif
  std::error_code ec;
  for (const auto& c : candidates)
    if (fs::is_directory(c, ec)) return c.lexically_normal().string();
  // Nothing found: name the first place, so that messages say where it was looked for.
  return candidates.empty() ? std::string("assets") : candidates.front().string();
}

void set_assets_dir(const std::string& dir) { assets_override() = dir; }

void add_assets_to_figdirs() {
  auto& dirs = tapforge::Settings::figdirs;
  dirs.push_back(assets_dir());
  std::vector<std::string> kept;
  for (const auto& d : dirs)
    if (std::find(kept.begin(), kept.end(), d) == kept.end()) kept.push_back(d);
  dirs = std::move(kept);
}

}  // namespace kelvane
