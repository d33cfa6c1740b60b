// Node meetings: sync files, the stop file, barriers and broadcasts between
// the node processes of a run, all as small files in Settings::tmpdir polled on
// the toolkit clock. A meeting answers false (or the caller's own value) when it
// gives up, and logs one line saying why; it never throws.
//
// Files, for prefix P (Settings::prefix) and run tag R (see meeting_run()):
//   P.辅助同步文件.txt              the shared sync request
//   P.独立同步文件.{node}.txt       a node's own sync request
//   P.stopfile.txt                  the stop file: every node ends
//   P.meet.R.{name}.{round}.{node}.yaml   a node's arrival, holding its value as YAML
//                                   ('/', '\\', '%' and control bytes of a name %XX-escaped)
//   P.meet.R.{name}.{round}.void          some node gave that round up
//   P.ended.R.{node}                the note that a node of run R has ended, holding why
//                                   (the node's own last words, or how its process ended)
//
// Protocol. Each node counts, per meeting name, how often it has met under that
// name; the n-th call is round n (0-based). A call first skips every round
// already marked void, writes its arrival for the round it lands on and polls
// until the arrivals of nodes 0..totalnode-1 are all there (it passes), or until
// it gives up: the stop file, one of the caller's give-up files, a void mark on
// its round, or the ended note of a node that has not arrived. Giving up marks
// the round void, so a node that never came to it (it went to sync handling)
// skips it on its next call and meets the others' next call instead of taking a
// stale value. Once a node passes round n every node has left the rounds below
// n, so it removes its own files of those rounds then; clean文件 sweeps the other
// nodes' files below that bound. Files of round n itself stay until the next
// round under that name passes: a node that polls late still finds them. The
// tag R separates runs, so leftovers of an earlier run never let a node through
// and init_clean never removes a file of this run. A team of one (totalnode <= 1)
// meets at once and writes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "value.h"

namespace tapforge {

// Sync requests. The own file is that of `node`, or of Settings::mynode.
std::string 辅助同步文件();
std::string 独立同步文件(int node = -1);
// Writes the request; an empty file name means the shared one.
bool touch同步文件(const std::string& file = "", const std::string& content = "");
// With no file: true when the shared or the node's own request exists.
bool 存在同步文件(const std::string& file = "", int node = -1);

// Meets all nodes on a sync request: true once every node has come, the
// request file (the shared one by default) being removed before any node
// leaves, so a request written by a fast node afterwards survives. False when
// the 不再同步 file, the stop file or an ended node ends the wait; the request
// is then left in place.
bool 必须同步等待成功(int mynode, int totalnode, const std::string& 同步文件 = "",
                     const std::string& 不再同步 = "", double sleeptime = 1);

// True when all nodes reached the barrier, false when it was given up.
bool barriernode(int mynode, int totalnode, const std::string& name,
                 const std::vector<std::string>& giveup_files = {});
// Node 0's var; a node that gives up keeps its own.
Value bcastvar(int mynode, int totalnode, const Value& var, const std::string& name,
               const std::vector<std::string>& giveup_files = {});
// Every node's var by node; on giving up, the own var stands in for the nodes
// that had not come.
Value::List gathervar(int mynode, int totalnode, const Value& var, const std::string& name,
                      const std::vector<std::string>& giveup_files = {});

// The stop file ends every node at its next stop test and every meeting.
std::string stopfile();
bool touchstopfile(const std::string& content = "");
bool stopnow();

// Removes the leftovers of earlier runs: the stop file, the sync requests, and
// the meeting files and ended notes of the other runs whose task manager has
// ended, and every untagged one. This run's meeting files are kept, so a node
// may call it while the others already meet, and so are those of an older run
// still going. Outside a run (tag "0") it is for calling before any node meets.
void init_clean();
// Removes the meeting files of this run that every node is done with.
void clean文件();

// The run tag: TAPFORGE_RUN as the task manager set it ("{its pid}-{start ms}"),
// or "0" outside a run (also when the value is not a plain word of letters,
// digits, '-' and '_').
std::string meeting_run();
// Notes that a node of this run has ended, so no meeting waits for it. The
// first reason given stays: a node that says why it leaves is not relabelled
// by its task manager noting the exit a moment later.
bool mark_node_ended(int node, const std::string& why = "");
// Why the node of this run ended, when it has.
std::optional<std::string> node_ended(int node);

}  // namespace tapforge
