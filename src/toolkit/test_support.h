// Helpers shared by the unit tests: a private temp folder and a manual clock
// installed for the test's lifetime.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "clock.h"

namespace tapforge::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Installs a ManualClock at `start` (local 2026-12-15 10:00:00 by default)
// and restores the previous clock afterwards.
class ManualClockScope {
 public:
  explicit ManualClockScope(double start = DefaultStart()) {
    auto c = std::make_unique<ManualClock>(start);
    clock_ = c.get();
    old_ = set_clock(std::move(c));
  }
  ~ManualClockScope() { set_clock(std::move(old_)); }
  ManualClock& clock() { return *clock_; }
  static double DefaultStart() { return *parse_local_time("2026-12-15 10:00:00"); }

 private:
  ManualClock* clock_;
  std::unique_ptr<Clock> old_;
};

}  // namespace tapforge::testing
