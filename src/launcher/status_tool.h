// kelvane-status: what every node of a configuration is doing, from the
// status files the nodes keep in their tmpdir. It reads, never writes, the
// nodes' files; it takes no screenshot and reaches no device.
//
//   kelvane-status CONFIG.yaml                 one line per node
//   kelvane-status CONFIG.yaml --html OUT.html the same as a page, written once
//   kelvane-status CONFIG.yaml --serve [--port N]  the page with each node's
//                                              last debug frame, on 127.0.0.1
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "node_status.h"

namespace kelvane {

// One node's row: its status (none when it has written none yet) and what
// calls for a person's eye.
struct StatusRow {
  int node = 0;
  std::string link;
  std::optional<NodeStatus> status;
  std::string problem;   // why the status could not be read
  std::vector<std::string> flags;  // "需要手动登录", "已结束", "进程已不在", "长时间无变化"
  bool alive = false;    // the status's process runs (its pid checked)
  std::string frame;     // the last debug frame's name, when its folder lists it
  int frames = 0;        // debug frames the node's folder holds
  std::vector<std::string> log_lines;  // the last lines of the node's log, printable
  bool live = false;     // the node's live picture is there
};

// Lines of a node's log the page shows, from at most this many bytes of its end.
constexpr int kLogLines = 6;
constexpr size_t kLogTailBytes = 8192;

// A node counts as stuck when its status has not changed for this long.
constexpr double kStaleSeconds = 3600;

// The rows of every node of the loaded configuration (Settings), judged at `now`.
std::vector<StatusRow> status_rows(double now, double stale_seconds = kStaleSeconds);
// "-", "12 s", "5 min", "1.5 h": how long ago `then` was at `now`.
std::string age_text(double now, double then);
// What a row's state reads: its run status, or why there is none to show.
std::string state_of(const StatusRow& r);
// The last `n` lines of a log's tail, each made printable.
std::vector<std::string> last_lines(const std::string& tail, int n);

// The rows as a table for the terminal.
std::string status_table(const std::vector<StatusRow>& rows, double now);
// The rows as a page that refreshes itself every `refresh` seconds (status_page.cpp);
// `served` shows each node's live picture and last debug frame from the
// status server, else their paths.
std::string status_html(const std::vector<StatusRow>& rows, double now, int refresh = 10, bool served = false);

// The port `--serve` listens on unless told otherwise.
constexpr int kDefaultStatusPort = 8770;

// The program: answers the exit status (0, or 2 for bad use or a bad configuration).
int status_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kelvane
