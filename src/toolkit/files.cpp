#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log.h"
#include "settings.h"

namespace tapforge {

namespace fs = std::filesystem;

std::vector<std::string> readfile(const std::string& path) {
  std::vector<std::string> lines;
  std::string content;
  if (!read_whole_file(path, &content)) return {""};
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("");
  return lines;
}

bool read_whole_file(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  *content = buf.str();
  return true;
}

bool write_file_atomic(const std::string& path, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  fs::path target(path);
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp.";
  name += std::to_string(getpid());
  name += '.';
  name += std::to_string(counter++);
  std::string tmp = (target.parent_path() / name).string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, saved = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    TimeErr("cannot write " + path + ": " + std::strerror(saved));
  }
  return ok;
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

std::string path_join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return (fs::path(dir) / name).string();
}

}  // namespace tapforge
