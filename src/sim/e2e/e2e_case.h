// Whole-program cases: a scenario, a clock, a configuration, files to write,
// actions on the virtual timeline, and what must happen (log lines, screens
// visited, files, exit). This module reads a case file and judges a finished
// run; e2e_run.h runs one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_gestures.h"
#include "e2e_health.h"
#include "value.h"

namespace kelvane::sim {

struct E2eAction {
  enum class Kind { Write, Remove, Start, Kill, Interrupt };
  double at = 0;            // virtual seconds from the case's start
  Kind kind = Kind::Write;
  std::string path;         // in the working folder, or "tmpdir/..."
  std::string text;
  std::vector<int> nodes;   // Start: the nodes of the second run; Kill: the node
  int alongside = 0;        // Start: the configuration alongside (1, 2, ...) it starts, 0: the first's
};

// When an entry holding `text` was logged: the first such entry's stamp lies
// in [from, to] ("MM-DD HH:MM:SS", compared as the log writes them).
struct E2eLogTime {
  std::string text, from, to;
};
// Every two entries in a row holding `text` are at least `min` seconds apart.
struct E2eLogGap {
  std::string text;
  double min = 0;
};
// How many entries hold `text`: at least `least`, at most `most`.
struct E2eLogCount {
  std::string text;
  int least = 0, most = 1 << 30;
};

// Touches on one node's device, each named "SCREEN:TARGET" (a screen or
// pop-up, and the element's id or image, or the zone rule's id, that a rule
// applied to).
struct E2eTouches {
  std::vector<std::string> hit;    // hit in this order (others may come between)
  std::vector<std::string> never;  // never hit
  std::map<std::string, int> most; // hit at most so many times
};

struct E2eExpect {
  std::optional<int> exit_code;
  bool exit = false;
  std::map<int, std::vector<std::string>> log, not_log, trace;
  std::vector<std::string> present, absent, same_log;
  std::vector<std::string> output;  // lines kelvane printed to its console, in order
  std::map<int, std::vector<E2eLogTime>> log_times;
  std::map<int, std::vector<E2eLogGap>> log_gap;
  std::map<int, std::vector<E2eLogCount>> log_count;
  std::map<int, std::vector<E2eLogCount>> trace_count;  // trace entries of a kind (`text`): [least, most]
  std::map<std::string, std::vector<std::string>> contains;  // file -> texts it must hold
  std::map<std::string, std::vector<std::string>> lacks;     // file -> texts it must not hold
  std::vector<std::string> exists;  // paths whose file name may hold * or ?: some file matches each
  std::map<int, E2eTouches> touches;
  std::map<int, std::map<std::string, int>> gifts;  // node -> gift -> collections over the run
  std::map<int, std::vector<std::string>> not_screens;  // screens a node's device must never show
  std::map<int, E2eGestures> gestures;  // touches and swipes that must (not) land somewhere
  E2eHealth health;  // a node came through its faults whole; bounds on the figures
};

struct E2eCase {
  std::string file;                        // the case file
  std::string dir;                         // its folder: relative paths start here
  tapforge::Value scenario;                // a path (text) or an inline mapping
  std::map<int, tapforge::Value> scenarios;  // per-node overrides
  double scale = 100;
  // Step mode: virtual time passes only when every process of the run waits
  // (no scale); a process that runs `spin` real seconds without waiting ends
  // the run.
  bool step = false;
  double spin = 30;
  std::string start;                       // "YYYY-MM-DD HH:MM:SS", empty: now
  int nodes = 1;
  std::vector<std::string> args;
  // The program started instead of kelvane, found beside it (one of
  // case_programs()); empty: kelvane itself.
  std::string program;
  bool config_word = true;  // false: kelvane starts without a configuration word
  tapforge::Value config;   // keys set over the configuration the runner writes
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<E2eAction> actions;
  // The configuration names no tmpdir: kelvane takes its default one, under
  // a system temp folder (TMPDIR) that every run of the case shares.
  bool default_tmpdir = false;
  // More configurations, each in a working folder of its own with its own
  // devices, started at these virtual times while the first runs; the case's
  // writes and removes reach each of them, and each is judged as the first.
  std::vector<double> alongside;
  double timeout = 86400;
  // TAPFORGE_SEED of the nodes' draws; fixed by default, so a case replays.
  uint64_t seed = 1;
  // Nodes whose device is reached over a wire protocol, by a server of the
  // runner's: "wda" (an iPhone behind WebDriverAgent) or "adb" (an adbd
  // behind a private adb server); the others are in-process (Sim:).
  std::map<int, std::string> wire;
  // Faults the toolkit injects into the first run's processes (later runs,
  // started by actions, go without): "NAME[:N]", the N-th atomic write of
  // the file NAME dies between its flush and its rename.
  std::string fault_before_rename;
  E2eExpect expect;
};

// The programs a case may run in place of kelvane, each with the folder of
// the build tree that makes it.
struct CaseProgram {
  const char* name;
  const char* folder;
};
const std::vector<CaseProgram>& case_programs();

// Reads a case; nothing, with the reason (file and key) in *error, when bad.
std::optional<E2eCase> parse_case(const std::string& file, std::string* error);
std::optional<E2eCase> parse_case_text(const std::string& text, const std::string& name,
                                       const std::string& dir, std::string* error);

// What a run left behind, for judging.
struct E2eOutcome {
  bool ended = false;                      // kelvane ended by itself before the timeout
  int exit_code = -1;
  std::string workdir, tmpdir;
  std::string output;                      // kelvane's console output
  std::map<int, std::string> logs;         // node -> log file text
  std::map<int, std::vector<std::string>> screens;  // node -> screens visited, in order
  std::map<int, std::vector<std::string>> touches;  // node -> rules hit, "SCREEN:TARGET", in order
  std::map<int, std::map<std::string, int>> gifts;  // node -> gift -> collections
  std::map<int, std::vector<TraceGesture>> gestures;  // node -> touches and swipes, in order
  std::map<int, std::map<std::string, int>> kinds;    // node -> trace kind -> entries
  E2eFigures figures;  // memory, CPU, logs and files, as the runner measured them
};

// The log split into entries: an entry starts with a "[MM-DD HH:MM:SS]" line.
std::vector<std::string> log_entries(const std::string& text);
// The stamp of a log entry in seconds (month, day and time of day; the log
// writes no year), or nothing when the entry has none.
std::optional<double> entry_seconds(const std::string& entry);
// The screens a trace file records, in order (kind "screen").
std::vector<std::string> trace_screens(const std::string& trace_text);
// The touch rules a trace file records as hit, "SCREEN:TARGET", in order.
std::vector<std::string> trace_touches(const std::string& trace_text);
// How often each gift was collected, by a trace file's text (kind "gift").
std::map<std::string, int> trace_gifts(const std::string& trace_text);
// How many entries of each kind a trace file holds.
std::map<std::string, int> trace_kinds(const std::string& trace_text);
// Every unmet expectation, one line each; empty when all are met.
std::vector<std::string> judge(const E2eCase& c, const E2eOutcome& out);

}  // namespace kelvane::sim
