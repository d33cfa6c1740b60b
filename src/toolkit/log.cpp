#include "log.h"

#include <cstdio>
#include <mutex>

#include "clock.h"

namespace tapforge {

namespace {

struct LogState {
  std::mutex mu;
  int node = -1;
  std::string path;
  std::FILE* file = nullptr;
  bool console = true;
};

LogState& state() {
  static LogState s;
  return s;
}

void write_entry(const std::string& info, bool error) {
  std::string line = format_log_entry(info, error);
  line += '\n';
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.console) {
    std::FILE* out = error ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  if (!s.path.empty() && !s.file) {
    s.file = std::fopen(s.path.c_str(), "a");
    if (!s.file) {
      std::fprintf(stderr, "cannot open log file %s\n", s.path.c_str());
      s.path.clear();
    }
  }
  if (s.file) {
    std::fwrite(line.data(), 1, line.size(), s.file);
    std::fflush(s.file);
  }
}

}  // namespace

std::string format_log_entry(const std::string& info, bool error) {
  std::string stamp = format_local(now(), "[%m-%d %H:%M:%S]");
  int node = state().node;
  std::string head = node >= 0 ? stamp + "[" + std::to_string(node) + "] " : stamp + " ";
  return head + (error ? "ERROR " : "") + info;
}

std::string printable(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) {
      out += c;
      continue;
    }
    out += "\\x";
    out += digits[u >> 4];
    out += digits[u & 0xf];
  }
  return out;
}

void TimeECHO(const std::string& info) { write_entry(info, false); }
void TimeErr(const std::string& info) { write_entry(info, true); }

void set_log_node(int node) { state().node = node; }

void set_log_file(const std::string& path) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
  s.path = path;
}

void set_log_console(bool on) { state().console = on; }

}  // namespace tapforge
