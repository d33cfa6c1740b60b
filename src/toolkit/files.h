// Small files: read, write whole-or-nothing, remove.
//
// Only regular files are read (a FIFO would hang the reader, a link to a
// device would never end), and only up to a size cap. Every write goes to a
// temp file in the same folder, created exclusively and never through a
// symlink, is flushed and renamed over the target, so a crash never leaves
// half a file and a link planted at the temp name redirects nothing.
// Failures are logged once with the path and the reason and reported as false.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tapforge {

// What read_whole_file reads at most unless told otherwise.
constexpr size_t kMaxReadBytes = 16u << 20;

// The lines of a file, without line breaks; a missing file gives one empty
// line. A file that is refused (not a regular file, too long, unreadable) is
// logged once per path and reason and also gives one empty line.
std::vector<std::string> readfile(const std::string& path);
// The whole content of a regular file of at most max_bytes; false with the
// reason in *why otherwise. Without follow_links a symlink at `path` is
// refused rather than followed. Nothing is logged.
bool read_whole_file(const std::string& path, std::string* content, std::string* why = nullptr,
                     size_t max_bytes = kMaxReadBytes, bool follow_links = true);

// The last max_bytes (or fewer) of a regular file, never through a symlink;
// false with the reason otherwise. Nothing is logged.
bool read_file_tail(const std::string& path, size_t max_bytes, std::string* content, std::string* why = nullptr);

// Writes content atomically (temp file, flush, rename). The file gets `mode`
// (less the umask) whatever the one it replaces had.
constexpr int kPrivateFileMode = 0600;  // what others must not read: logs, status, debug frames
bool write_file_atomic(const std::string& path, const std::string& content, int mode = 0644);
// Removes the temp files that write_file_atomic left beside `path` in
// processes that have died since (killed between the write and the rename);
// those of live processes stay. Each removal is logged. Returns the count.
int remove_dead_writers_temps(const std::string& path);
bool touchfile(const std::string& path, const std::string& content = "");
// True when the file is gone afterwards (also when it never existed).
bool removefile(const std::string& path);
bool file_exists(const std::string& path);

// Removes the files in Settings::tmpdir named head + ... + body + ... + foot.
// A part holding a path separator or ".." matches nothing. Returns the count.
int removefiles(const std::string& head, const std::string& body = "", const std::string& foot = "");
int removefiles_in(const std::string& dir, const std::string& head, const std::string& body,
                   const std::string& foot);

// Makes dir and its missing parents with mode 0700; folders already there are
// left as they are. False with the reason otherwise.
bool make_private_dirs(const std::string& dir, std::string* why);

// Joins a folder and a file name.
std::string path_join(const std::string& dir, const std::string& name);

}  // namespace tapforge
