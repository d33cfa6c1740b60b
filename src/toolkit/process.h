// The task manager: one process per node. execute() re-runs the program itself
// (same arguments) once per node, with the node index in TAPFORGE_NODE; each node
// process loads the configuration, builds its task through the factory and runs
// the named method, whose result is the process's exit status. The manager gives
// all nodes one virtual time and one run tag, clears earlier runs' leftovers
// before the first node starts, forwards SIGINT and SIGTERM, notes every node that
// ends so that no meeting waits for it, and logs (TimeErr) a node that crashed or
// failed with its number and status. Nothing throws out of it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tapforge {

// What a node process runs.
class Runnable {
 public:
  virtual ~Runnable() = default;
  // The operations a node can be told to run, by name; each answers the exit status.
  virtual std::map<std::string, std::function<int()>> methods() = 0;
};
using TaskFactory = std::function<std::unique_ptr<Runnable>()>;

// The exit status of a node process whose device could not be reached.
constexpr int kNodeExitNoDevice = 4;

// no_device: every node that ran ended with kNodeExitNoDevice.
enum class RunEnd { normal, interrupted, failed, no_device };

struct NodeEnd {
  int node = 0;
  int pid = 0;
  int exit_status = -1;  // when the node exited
  int signal = 0;        // when a signal ended it
};

class TaskManager {
 public:
  // An empty configuration name runs one node on the default settings.
  TaskManager(std::string config_file, TaskFactory factory, std::string method);

  // Runs every node and returns when all have ended: interrupted when SIGINT or
  // SIGTERM came (the caller then ends as interrupted), failed when the
  // configuration did not load or a node did not end with status 0.
  // Called in a node process that a task manager started, it runs that node
  // and ends the process with the node's status instead.
  RunEnd execute();
  // The start-up clean removes the stop file, the sync requests and the
  // meeting files of ended runs in tmpdir. A program that meets no other node
  // and may run beside a game run in the same tmpdir turns it off, so that it
  // never deletes that run's stop or sync files.
  void set_start_clean(bool on) { start_clean_ = on; }
  int interrupt_signal() const { return signal_; }
  // Called in this process for each node process that ended, with its pid and
  // how it ended ("Ctrl-C", "crashed: signal 11 (...)", "exit status 1", ...),
  // so that what the node could not write (it was killed) is written for it.
  using NodeEndHook = std::function<void(int node, int pid, const std::string& how)>;
  void on_node_end(NodeEndHook hook) { node_end_hook_ = std::move(hook); }
  const std::vector<NodeEnd>& node_ends() const { return ends_; }

  // For main to call before anything else: in a node process started by a task
  // manager, runs that node (configuration and method as the manager passed
  // them) and gives its exit status; in any other process, nothing.
  static std::optional<int> child_main_if_requested(const TaskFactory& factory);

 private:
  std::string config_file_;
  TaskFactory factory_;
  std::string method_;
  int signal_ = 0;
  bool start_clean_ = true;
  std::vector<NodeEnd> ends_;
  NodeEndHook node_end_hook_;
};

// True while a process of that id runs (also one of another user).
bool process_alive(int pid);

}  // namespace tapforge
