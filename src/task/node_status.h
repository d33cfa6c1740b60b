// The status file of a node: a small YAML mapping in tmpdir,
// "{prefix}.status.{node}.yaml", that the node rewrites (atomically, only
// when something in it changed, readable by its owner only) at each pass and at each change of its
// screen state, run status or sync request, and that kelvane-status reads.
// Writing it never takes a screenshot: it only reports what the node knows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "value.h"

namespace kelvane {

// The counts of one day of a node: the day its counters began ("YYYY-MM-DD",
// local), the battles played out and the gift routines gone through.
struct DayCount {
  std::string day;
  int battles = 0;
  int gifts = 0;
  bool operator==(const DayCount&) const = default;
};

// A node's history holds the days of the last week at most.
constexpr int kHistoryDays = 7;

struct NodeStatus {
  int node = 0;
  std::string config;          // the configuration file the node runs on (absolute)
  std::string link;
  int pid = 0;                 // the node's process
  std::string screen;          // 当前界面
  std::string shown;           // the screen for people: 当前界面, or the step of a battle cycle
                               // under way where that stays the room or is unknown
  std::string run_status;      // 当前状态
  bool team = false;           // 组队模式
  int runstep = 0;
  int jinristep = 0;
  int cycles_today = 0;        // battle cycles started since the day began
  int battles_today = 0;       // of them, battles played out to the room or the lobby
  int gifts_today = 0;         // gift routines gone through since the day began
  std::string mode;            // 对战模式
  std::string difficulty;      // the bot tier and speed of a 5v5 bot match, empty for other modes
  double started = 0;          // when the node's process began
  int missing_images = 0;      // template images found in no folder, of images_total
  int images_total = 0;
  std::string log_file;        // the node's log (absolute), empty: none
  std::vector<DayCount> history;  // battles and gifts per day, oldest first, today's last
  std::string last_sync;       // the last sync request this node wrote, and when
  double last_sync_at = 0;
  double last_screenshot = 0;  // epoch seconds of the last frame taken, 0: none yet
  bool manual_login = false;   // the account waits for a login by hand
  std::string ended;           // why the node ended, once it has
  std::string last_debug_frame;  // the path of the last debug frame, empty: none yet
  std::string debug_dir;       // the node's debug frame folder (absolute)
  double updated = 0;          // when the file was written

  tapforge::Value to_value() const;
  // Nothing when the mapping is not a status: a field of the wrong type, or
  // a number that is not finite (or, for a count, out of its range); the
  // first such field in *bad.
  static std::optional<NodeStatus> from_value(const tapforge::Value& v, std::string* bad = nullptr);
};

// Puts `today` into the history (in place of an entry of its day), oldest
// first, and keeps only the days within kHistoryDays of the newest one. An
// entry whose day is not a date is dropped.
void record_day(std::vector<DayCount>* history, const DayCount& today);
// The local date "YYYY-MM-DD" of t, and that date moved by `days`.
std::string local_day(double t);
std::string shift_day(const std::string& day, int days);

// The history a node writes: an earlier run's days carried on, with this
// run's counts of a day added to what that run had counted for it.
class DayHistory {
 public:
  void resume(const std::vector<DayCount>& earlier);
  const std::vector<DayCount>& update(const std::string& day, int battles, int gifts);
  const std::vector<DayCount>& days() const { return days_; }

 private:
  std::vector<DayCount> carried_, days_;
};

// A status file is a few hundred bytes; one past this is not read.
constexpr size_t kMaxStatusBytes = 64u << 10;

// The status file of `node` under Settings::tmpdir and Settings::prefix.
std::string status_file(int node);
// Writes the status when it differs from the last one this process wrote
// (the time of writing aside); false when writing failed.
bool write_status(const NodeStatus& s);
// The task manager's word on a node process `pid` that ended: when the node's
// status file is still that process's and names no end (the node was killed,
// crashed or stopped by Ctrl-C before it could write one), its end becomes
// `how`. A file a newer run of the node took over is left alone.
void note_node_end(int node, int pid, const std::string& how);
// Reads a node's status; nothing, with the reason, when absent, unreadable,
// a symlink or larger than kMaxStatusBytes.
std::optional<NodeStatus> read_status(const std::string& file, std::string* why);

}  // namespace kelvane
