#include "files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "fault_point.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

namespace fs = std::filesystem;

namespace {

// Logs a refused read once per path and reason: command files are read on
// every pass, and one line per pass would bury the log.
void report_refused_once(const std::string& path, const std::string& why) {
  static std::mutex mu;
  static std::set<std::string> told;
  std::lock_guard<std::mutex> lock(mu);
  if (told.insert(path + '\n' + why).second) TimeErr(why);
}

}  // namespace

std::vector<std::string> readfile(const std::string& path) {
  std::vector<std::string> lines;
  std::string content, why;
  if (!read_whole_file(path, &content, &why)) {
    if (file_exists(path)) report_refused_once(path, why);
    return {""};
  }
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("");
  return lines;
}

namespace {

// A regular file opened for reading, never a FIFO or a device (nor, without
// follow_links, a symlink); -1 with the reason otherwise.
int open_regular(const std::string& path, bool follow_links, struct stat* st, std::string* reason) {
  // Non-blocking, so that opening a FIFO with no writer returns at once.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    *reason = errno == ELOOP && !follow_links ? "is a symbolic link: not read" : std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, st) != 0) {
    *reason = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    *reason = S_ISDIR(st->st_mode) ? "is a folder, not a file: not read"
                                   : "is not a regular file (a pipe or a device?): not read";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Appends what fd holds from where it stands, up to max_bytes in all; false
// (with the reason) on a read error, and when more is left unless `cut`.
bool read_rest(int fd, size_t max_bytes, std::string* out, std::string* reason, bool cut = false) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (out->size() + static_cast<size_t>(n) > max_bytes) {
      if (cut) {
        out->append(buf, max_bytes - out->size());
        return true;
      }
      *reason = "longer than " + std::to_string(max_bytes) + " bytes: not read";
      return false;
    }
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

bool read_whole_file(const std::string& path, std::string* content, std::string* why,
                     size_t max_bytes, bool follow_links) {
  std::string reason;
  auto fail = [&] {
    if (why) *why = path + ": " + reason;
    return false;
  };
  struct stat st {};
  int fd = open_regular(path, follow_links, &st, &reason);
  if (fd < 0) return fail();
  std::string out;
  bool ok = true;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    reason = "longer than " + std::to_string(max_bytes) + " bytes: not read";
    ok = false;
  } else {
    // Files under /proc say 0 and hold more: read until the end, up to the cap.
    out.reserve(static_cast<size_t>(st.st_size));
    ok = read_rest(fd, max_bytes, &out, &reason);
  }
  ::close(fd);
  if (!ok) return fail();
  *content = std::move(out);
  return true;
}

bool read_file_tail(const std::string& path, size_t max_bytes, std::string* content, std::string* why) {
  std::string reason;
  struct stat st {};
  int fd = open_regular(path, /*follow_links=*/false, &st, &reason);
  bool ok = fd >= 0;
  std::string out;
  if (ok && static_cast<uint64_t>(st.st_size) > max_bytes &&
      ::lseek(fd, static_cast<off_t>(st.st_size - static_cast<off_t>(max_bytes)), SEEK_SET) < 0) {
    reason = std::strerror(errno);
    ok = false;
  }
  // A file that grows meanwhile gives no more than the cap.
  if (ok) ok = read_rest(fd, max_bytes, &out, &reason, /*cut=*/true);
  if (fd >= 0) ::close(fd);
  if (!ok) {
    if (why) *why = path + ": " + reason;
    return false;
  }
  *content = std::move(out);
  return true;
}

bool write_file_atomic(const std::string& path, const std::string& content, int mode) {
  static std::atomic<unsigned> counter{0};
  fs::path target(path);
  std::string base = ".";
  base += target.filename().string();
  base += ".tmp.";
  base += std::to_string(getpid());
  base += '.';
  // The name is predictable, so it is created exclusively and never through
  // a link: something already there is skipped, not written through.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = (target.parent_path() / (base + std::to_string(counter++))).string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    TimeErr("cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  const char* p = content.data();
  size_t left = content.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  int saved = errno;
  if (ok && ::fsync(fd) != 0) ok = false, saved = errno;
  ::close(fd);
  if (ok) fault_point_before_rename(path);
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    TimeErr("cannot write " + path + ": " + std::strerror(saved));
  }
  return ok;
}

int remove_dead_writers_temps(const std::string& path) {
  const fs::path target(path);
  const std::string head = "." + target.filename().string() + ".tmp.";
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(head, 0) != 0) continue;
    // ".NAME.tmp.PID.N", as write_file_atomic names them.
    char* after = nullptr;
    const long pid = std::strtol(name.c_str() + head.size(), &after, 10);
    if (pid <= 0 || after == name.c_str() + head.size() || *after != '.' || pid == getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code e;
    if (fs::remove(it->path(), e)) {
      ++removed;
      TimeECHO("removed " + it->path().string() + ", left by a writer that died before its rename");
    }
  }
  return removed;
}

bool touchfile(const std::string& path, const std::string& content) {
  return write_file_atomic(path, content);
}

bool removefile(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) {
    TimeErr("cannot remove " + path + ": " + ec.message());
    return false;
  }
  return true;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

namespace {

bool unsafe_part(const std::string& s) {
  return s.find('/') != std::string::npos || s.find('\\') != std::string::npos ||
         s.find("..") != std::string::npos;
}

}  // namespace

int removefiles_in(const std::string& dir, const std::string& head, const std::string& body,
                   const std::string& foot) {
  if (dir.empty() || unsafe_part(head) || unsafe_part(body) || unsafe_part(foot)) return 0;
  std::error_code ec;
  int removed = 0;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::string name = entry.path().filename().string();
    if (name.size() < head.size() + foot.size()) continue;
    if (name.compare(0, head.size(), head) != 0) continue;
    if (name.compare(name.size() - foot.size(), foot.size(), foot) != 0) continue;
    std::string middle = name.substr(head.size(), name.size() - head.size() - foot.size());
    if (middle.find(body) == std::string::npos) continue;
    if (removefile(entry.path().string())) ++removed;
  }
  return removed;
}

int removefiles(const std::string& head, const std::string& body, const std::string& foot) {
  return removefiles_in(Settings::tmpdir, head, body, foot);
}

bool make_private_dirs(const std::string& dir, std::string* why) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // Parents first, each made here with 0700.
  fs::path made;
  for (const auto& part : fs::path(dir)) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      *why = made.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  if (fs::is_directory(dir, ec)) return true;
  *why = dir + ": not a folder";
  return false;
}

std::string path_join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return (fs::path(dir) / name).string();
}

}  // namespace tapforge
