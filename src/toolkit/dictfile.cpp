#include "dictfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.h"
#include "log.h"

namespace tapforge {

namespace {

// rename() that fails with EEXIST instead of replacing the target.
bool rename_no_replace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the flag: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

}  // namespace

std::string keep_as_bad(const std::string& file) {
  for (int n = 0; n < 1000; ++n) {
    std::string bad = file + ".bad" + (n ? "." + std::to_string(n) : "");
    if (rename_no_replace(file, bad)) return bad;
    if (errno != EEXIST) return "";
  }
  errno = EEXIST;
  return "";
}

Value read_dict(const std::string& file, bool* unreadable) {
  if (unreadable) *unreadable = false;
  // A save cut short by a kill leaves its temp file behind, one per crash.
  remove_dead_writers_temps(file);
  if (!file_exists(file)) return Value::map();
  std::string error;
  bool read_failed = false;
  auto v = read_yaml_file(file, &error, &read_failed);
  if (v && (v->is_map() || v->is_none())) return v->is_map() ? *v : Value::map();
  if (read_failed) {
    if (unreadable) *unreadable = true;
    TimeErr("字典文件无法读取 " + error + "; 文件保持原样, 按首次运行处理");
    return Value::map();
  }
  if (v) error = file + ": not a mapping";
  std::string bad = keep_as_bad(file);
  if (!bad.empty())
    TimeErr("字典文件无法读取 " + error + "; 已改名为 " + bad + ", 按首次运行处理");
  else
    TimeErr("字典文件无法读取 " + error + "; 也无法改名为 " + file + ".bad: " + std::strerror(errno));
  return Value::map();
}

bool save_dict(const Value& dict, const std::string& file) { return save_yaml(dict, file); }

}  // namespace tapforge
