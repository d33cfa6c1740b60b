#include "log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "clock.h"

namespace tapforge {

namespace {

struct LogState {
  std::mutex mu;
  int node = -1;
  std::string path;
  int fd = -1;
  bool console = true;
  long long max_bytes = kDefaultLogMaxBytes;
  int keep = kDefaultLogKeep;
  std::string file_day;     // the local date of the last entry written to the file
  std::string console_day;  // and to the console
};

LogState& state() {
  static LogState s;
  return s;
}

bool open_log(LogState& s) {
  s.fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (s.fd >= 0) return true;
  std::fprintf(stderr, "cannot open log file %s\n", s.path.c_str());
  s.path.clear();
  return false;
}

void close_log(LogState& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

// True while the open file is still the one at the path (no other process of
// this node's log has rotated it away).
bool still_current(const LogState& s) {
  struct stat open_st {}, path_st {};
  return fstat(s.fd, &open_st) == 0 && stat(s.path.c_str(), &path_st) == 0 && open_st.st_ino == path_st.st_ino &&
         open_st.st_dev == path_st.st_dev;
}

// path.keep-1 -> path.keep, ..., path -> path.1; the oldest beyond keep goes.
void rotate(LogState& s) {
  for (int i = s.keep - 1; i >= 1; --i) {
    const std::string from = s.path + "." + std::to_string(i), to = s.path + "." + std::to_string(i + 1);
    ::rename(from.c_str(), to.c_str());
  }
  ::rename(s.path.c_str(), (s.path + ".1").c_str());
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Appends whole entries to the file. The nodes of one log (a run and a newer
// one that took the node over) may share it: a file lock keeps a rotation and
// the writes around it apart, and a writer whose file was rotated away
// reopens the new one, so no entry is lost, split or written into an old file.
void append(LogState& s, const std::string& text) {
  if (s.path.empty()) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (s.fd < 0 && !open_log(s)) return;
    if (flock(s.fd, LOCK_EX) != 0) break;
    if (!still_current(s)) {
      close_log(s);  // unlocks
      continue;
    }
    struct stat st {};
    if (s.max_bytes > 0 && fstat(s.fd, &st) == 0 && st.st_size > 0 &&
        st.st_size + static_cast<long long>(text.size()) > s.max_bytes) {
      rotate(s);
      close_log(s);
      continue;
    }
    write_all(s.fd, text);
    flock(s.fd, LOCK_UN);
    return;
  }
  // The lock could not be had: the entry still goes out, unlocked.
  if (s.fd >= 0 || open_log(s)) write_all(s.fd, text);
}

void write_entry(const std::string& info, bool error) {
  const double t = now();
  std::string line = format_log_entry(info, error);
  line += '\n';
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  // A day's first entry in the file comes after one that names the day, so a
  // date is found in a long log without counting midnights. The console
  // names a day when it changes.
  const std::string day = format_local(t, "%Y-%m-%d");
  auto day_line = [&] { return format_log_entry("==== " + day + " ====", false) + "\n"; };
  if (s.console) {
    const std::string text = !s.console_day.empty() && day != s.console_day ? day_line() + line : line;
    std::FILE* out = error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
  }
  s.console_day = day;
  if (!s.path.empty()) {
    append(s, day != s.file_day ? day_line() + line : line);
    s.file_day = day;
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
  close_log(s);
  if (path != s.path) s.file_day.clear();
  s.path = path;
}

void set_log_rotation(long long max_bytes, int keep) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.max_bytes = max_bytes;
  s.keep = keep < 1 ? 1 : keep;
}

void set_log_console(bool on) { state().console = on; }

}  // namespace tapforge
