// Small files: read, write whole-or-nothing, remove.
//
// Every write goes to a temp file in the same folder, is flushed and renamed
// over the target, so a crash never leaves half a file. Failures are logged
// once with the path and the reason and reported as false.
#pragma once

#include <string>
#include <vector>

namespace tapforge {

// The lines of a file, without line breaks; a missing file gives one empty line.
std::vector<std::string> readfile(const std::string& path);
// The whole content, or nothing when the file cannot be read.
bool read_whole_file(const std::string& path, std::string* content);

// Writes content atomically (temp file, flush, rename).
bool write_file_atomic(const std::string& path, const std::string& content);
bool touchfile(const std::string& path, const std::string& content = "");
// True when the file is gone afterwards (also when it never existed).
bool removefile(const std::string& path);
bool file_exists(const std::string& path);

// Removes the files in Settings::tmpdir named head + ... + body + ... + foot.
// A part holding a path separator or ".." matches nothing. Returns the count.
int removefiles(const std::string& head, const std::string& body = "", const std::string& foot = "");
int removefiles_in(const std::string& dir, const std::string& head, const std::string& body,
                   const std::string& foot);

// Joins a folder and a file name.
std::string path_join(const std::string& dir, const std::string& name);

}  // namespace tapforge
