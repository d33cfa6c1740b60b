#include "log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
  bool lock_held_elsewhere = false;  // the last brief wait for the lock ran out
  bool told_lock = false;            // and the log said so
  bool rotation_failed = false;      // the file is at its cap and cannot be moved
};

LogState& state() {
  static LogState s;
  return s;
}

// A line about the log file itself: to stderr, and into the file when it is
// open (past its cap if need be: it is one short line, once).
void tell(LogState& s, const std::string& what) {
  const std::string line = format_log_entry(what, true) + "\n";
  if (s.console || s.fd < 0) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (s.fd >= 0) (void)!::write(s.fd, line.data(), line.size());
}

bool open_log(LogState& s) {
  // Never through a symlink, as the atomic writes; readable by its owner only.
  s.fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (s.fd >= 0) return true;
  const int err = errno;
  const std::string why = err == ELOOP ? "is a symlink: refused" : std::string("cannot be opened: ") + strerror(err);
  tell(s, "log file " + printable(s.path) + " " + why + "; entries go to the console only");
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
  return fstat(s.fd, &open_st) == 0 && lstat(s.path.c_str(), &path_st) == 0 && open_st.st_ino == path_st.st_ino &&
         open_st.st_dev == path_st.st_dev;
}

// path.keep-1 -> path.keep, ..., path -> path.1; the oldest beyond keep goes.
// A move that fails (other than of a file that is not there) stops the
// rotation before anything is written over.
bool rotate(LogState& s, std::string* why) {
  auto move = [&](const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return true;
    *why = printable(from) + " -> " + printable(to) + ": " + strerror(errno);
    return false;
  };
  for (int i = s.keep - 1; i >= 1; --i)
    if (!move(s.path + "." + std::to_string(i), s.path + "." + std::to_string(i + 1))) return false;
  return move(s.path, s.path + ".1");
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

// The writers of one log hold its lock for a few system calls. Any process
// that can open the file can take the lock too (a shared lock on a read-only
// descriptor is enough), so it is only tried for a moment; after one wait has
// run out, only once per entry until it is had again.
bool lock_briefly(LogState& s) {
  // A writer of our own holds it for a moment only (a rotation that shifts
  // many old files for some milliseconds): even after a holder that kept it,
  // a few tries find it free again.
  const int tries = s.lock_held_elsewhere ? 20 : 100;
  for (int i = 0; i < tries; ++i) {
    if (flock(s.fd, LOCK_EX | LOCK_NB) == 0) {
      s.lock_held_elsewhere = false;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (i + 1 < tries) real_sleep(0.001);
  }
  s.lock_held_elsewhere = true;
  if (!s.told_lock) {
    s.told_lock = true;
    tell(s, "log file " + printable(s.path) +
                " is held locked by another process; entries are written on without the lock");
  }
  return false;
}

// Appends whole entries to the file, each with one write on an O_APPEND
// descriptor, so entries of several writers never mix. The nodes of one log
// (a run and a newer one that took the node over) may share it: the lock
// keeps a rotation and the writes around it apart, and a writer whose file was
// rotated away reopens the new one, so no entry is lost, split or written into
// an old file. Without the lock an entry still goes out.
void append(LogState& s, const std::string& text) {
  if (s.path.empty()) return;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (s.fd < 0 && !open_log(s)) return;
    const bool locked = lock_briefly(s);
    if (!still_current(s)) {
      close_log(s);  // unlocks
      continue;
    }
    struct stat st {};
    if (s.max_bytes > 0 && fstat(s.fd, &st) == 0 && st.st_size > 0 &&
        st.st_size + static_cast<long long>(text.size()) > s.max_bytes) {
      std::string why;
      if (rotate(s, &why)) {
        if (s.rotation_failed) tell(s, "log file " + printable(s.path) + " rotates again");
        s.rotation_failed = false;
        close_log(s);
        continue;
      }
      // Growing past the cap would fill what the cap keeps free.
      if (!s.rotation_failed)
        tell(s, "log file " + printable(s.path) + " cannot be rotated (" + why + "); entries past its cap of " +
                    std::to_string(s.max_bytes) + " bytes go to the console only");
      s.rotation_failed = true;
      if (locked) flock(s.fd, LOCK_UN);
      return;
    }
    write_all(s.fd, text);
    if (locked) flock(s.fd, LOCK_UN);
    return;
  }
  // Rotated away under us again and again: the entry still goes out.
  if (s.fd >= 0 || open_log(s)) write_all(s.fd, text);
}

// Control bytes of an entry, but its line breaks and tabs, as \xNN: whatever
// a caller quoted, an entry cannot drive the terminal.
std::string printable_lines(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7f) {
      std::string out;
      size_t start = 0;
      for (size_t sep; (sep = text.find_first_of("\n\t", start)) != std::string::npos; start = sep + 1)
        out += printable(text.substr(start, sep - start)) + text[sep];
      return out + printable(text.substr(start));
    }
  }
  return text;
}

void write_entry(const std::string& info, bool error) {
  const double t = now();
  std::string line = format_log_entry(printable_lines(info), error);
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

std::string cut_text(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Back to the start of a character, so the cut leaves no half of one.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return text.substr(0, end) + "…(" + std::to_string(text.size() - end) + " more bytes cut)";
}

std::string outside_text(const std::string& text, size_t max_bytes) {
  return printable(cut_text(text, max_bytes));
}

void TimeECHO(const std::string& info) { write_entry(info, false); }
void TimeErr(const std::string& info) { write_entry(info, true); }

void set_log_node(int node) { state().node = node; }

void set_log_file(const std::string& path) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  close_log(s);
  if (path != s.path) {
    s.file_day.clear();
    s.lock_held_elsewhere = s.told_lock = s.rotation_failed = false;
  }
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
