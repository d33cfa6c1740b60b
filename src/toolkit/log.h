// The timestamped log of a node.
//
// Each call is one entry, which may span several lines (the start banner).
// An entry begins with "[MM-DD HH:MM:SS]" in virtual local time and the node
// number, and goes to the console and, once a file is set, to the node's log
// file. TimeECHO is for normal lines (stdout), TimeErr for errors (stderr).
// The first entry of each local day in a process follows one that names the
// day ("==== 2026-12-16 ====").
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
constexpr long long kDefaultLogMaxBytes = 10LL << 20;
constexpr int kDefaultLogKeep = 5;
void set_log_rotation(long long max_bytes, int keep);

// The text of an entry as it is written, without the line break.
std::string format_log_entry(const std::string& info, bool error);

// Text from outside shown in a log entry: control bytes (line breaks, escape
// sequences, NUL) become \xNN, so a line cannot fake entries or drive the
// terminal. Other bytes, UTF-8 included, stay as they are.
std::string printable(const std::string& text);

}  // namespace tapforge
