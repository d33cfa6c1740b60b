// Helpers shared by the unit tests: a private temp folder, a manual clock
// installed for the test's lifetime, the log kept in a file for the test to
// read, a forked child under a memory cap, and hostile inputs (a YAML alias
// bomb, a PNG that lies about its size).
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "clock.h"
#include "log.h"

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

// The log goes to a file (and not the console) while this lives.
class LogCapture {
 public:
  LogCapture() {
    set_log_console(false);
    set_log_file(dir_.file("log.txt"));
  }
  ~LogCapture() {
    set_log_file("");
    set_log_console(true);
  }
  std::string text() const {
    std::ifstream in(dir_.file("log.txt"), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool has(const std::string& part) const { return text().find(part) != std::string::npos; }

 private:
  TempDir dir_;
};

// Runs body in a forked child whose address space is capped at cap_bytes
// and gives its exit status (-1 when it did not exit by itself: killed, or
// crashed on the cap). The child ends with _exit, so no test state leaks.
inline int RunUnderMemoryCap(size_t cap_bytes, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    rlimit cap{cap_bytes, cap_bytes};
    setrlimit(RLIMIT_AS, &cap);
    int status = 3;
    try {
      status = body();
    } catch (...) {
      status = 4;
    }
    _exit(status);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr size_t kTestMemoryCap = size_t{1536} << 20;  // 1.5 GB

// A YAML document of `levels` anchors, each a list of ten aliases of the one
// before: 10^levels values once expanded, from a few hundred bytes.
inline std::string AliasBomb(int levels) {
  std::string doc = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= levels; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    doc += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 10; ++k) doc += ", " + prev;
    doc += "]\n";
  }
  return doc;
}

// A PNG of a few dozen bytes whose header claims width x height RGB pixels
// (checksums right, the pixel data a stub): decoders that believe the header
// reserve the whole image before they find out.
inline std::string LyingPng(uint32_t width, uint32_t height) {
  auto crc32 = [](const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  const std::string ihdr = be32(width) + be32(height) + std::string{8, 2, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
         chunk("IDAT", std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01\x00\x00", 12)) + chunk("IEND", "");
}

}  // namespace tapforge::testing
