#include "fault_point.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>

namespace tapforge {

namespace {

struct BeforeRename {
  std::string name;  // empty: no fault asked for
  long nth = 1;
  long seen = 0;
};

BeforeRename& before_rename() {
  static BeforeRename f = [] {
    BeforeRename b;
    const char* v = std::getenv("TAPFORGE_FAULT_BEFORE_RENAME");
    if (!v || !*v) return b;
    std::string spec = v;
    const size_t colon = spec.rfind(':');
    if (colon != std::string::npos) {
      char* end = nullptr;
      const long n = std::strtol(spec.c_str() + colon + 1, &end, 10);
      if (end && *end == '\0' && n >= 1) {
        b.nth = n;
        spec.resize(colon);
      }
    }
    b.name = spec;
    return b;
  }();
  return f;
}

}  // namespace

void fault_point_before_rename(const std::string& path) {
  BeforeRename& f = before_rename();
  if (f.name.empty() || std::filesystem::path(path).filename() != f.name) return;
  if (++f.seen == f.nth) ::raise(SIGKILL);
}

}  // namespace tapforge
