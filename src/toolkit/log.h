// The timestamped log of a node.
//
// Each call is one entry, which may span several lines (the start banner).
// An entry begins with "[MM-DD HH:MM:SS]" in virtual local time and the node
// number, and goes to the console and, once a file is set, to the node's log
// file. TimeECHO is for normal lines (stdout), TimeErr for errors (stderr).
// The first entry of each local day in a process follows one that names the
// day ("==== 2026-12-16 ====").
//
// Control bytes other than line breaks are shown as \xNN in every entry.
// The log never waits on another process: each entry is one append to the
// file, and the lock that keeps rotations apart is only tried briefly. A new
// log file is readable by its owner only; a symlink at the log's path is
// refused (entries then go to the console only).
#pragma once

#include <string>

namespace tapforge {

void TimeECHO(const std::string& info);
void TimeErr(const std::string& info);

// The node number shown on each entry; -1 (the default) shows none.
void set_log_node(int node);
// The file that entries are appended to; empty for console only.
void set_log_file(const std::string& path);
// Silences the console (the file still gets every entry); for tools and tests.
void set_log_console(bool on);
// Size rotation of the log file: an entry that would take the file past
// max_bytes first moves it to FILE.1 (FILE.1 to FILE.2, and so on), keeping
// `keep` old files; max_bytes 0 never rotates. Entries are never split.
// When the files cannot be moved, the log says so once and the entries past
// the cap go to the console only, until a rotation succeeds again.
constexpr long long kDefaultLogMaxBytes = 10LL << 20;
constexpr int kDefaultLogKeep = 5;
void set_log_rotation(long long max_bytes, int keep);

// The text of an entry as it is written, without the line break.
std::string format_log_entry(const std::string& info, bool error);

// Text from outside shown in a log entry: control bytes (line breaks, escape
// sequences, NUL) become \xNN, so a line cannot fake entries or drive the
// terminal. Other bytes, UTF-8 included, stay as they are.
std::string printable(const std::string& text);

// Text from a device or another program in a log entry: at most max_bytes of
// it, cut on a character boundary with a note of how much was cut, then made
// printable. A device that answers 20 MB in one line costs one short entry.
constexpr size_t kOutsideTextBytes = 300;
std::string outside_text(const std::string& text, size_t max_bytes = kOutsideTextBytes);
// The cut alone: text of at most max_bytes (plus the note), whole UTF-8
// characters, "…(N more bytes cut)" at the end when something went.
std::string cut_text(const std::string& text, size_t max_bytes);

}  // namespace tapforge
