#include "process.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <set>
#include <string>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "meetings.h"
#include "settings.h"

extern char** environ;

namespace tapforge {

namespace {

const char* kNodeVar = "TAPFORGE_NODE";
const char* kParentVar = "TAPFORGE_NODE_PARENT";
const char* kConfigVar = "TAPFORGE_CONFIG";
const char* kMethodVar = "TAPFORGE_METHOD";

// Signal state: the handler only records the signal and passes it on to the
// node processes, both of which are safe inside a handler.
volatile sig_atomic_t g_signal = 0;
std::atomic<std::atomic<pid_t>*> g_pids{nullptr};
std::atomic<int> g_pid_count{0};

void forward_signal(int sig) {
  g_signal = sig;
  std::atomic<pid_t>* pids = g_pids.load();
  int n = g_pid_count.load();
  for (int i = 0; pids && i < n; ++i) {
    pid_t p = pids[i].load();
    if (p > 0) kill(p, sig);
  }
}

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A process is a node when its parent is the task manager that named it so;
// a TAPFORGE_NODE left in a user's environment does not make one.
bool is_node_process() {
  std::string node = env_text(kNodeVar), parent = env_text(kParentVar);
  if (node.empty() || parent.empty()) return false;
  return parent == std::to_string(getppid());
}

int run_node(const TaskFactory& factory) {
  const std::string method = env_text(kMethodVar);
  std::string error;
  if (!Settings::Config(env_text(kConfigVar), &error)) return 2;
  try {
    std::unique_ptr<Runnable> task = factory ? factory() : nullptr;
    if (!task) {
      TimeErr(fmt::format("node {}: the task could not be built", Settings::mynode));
      return 2;
    }
    auto table = task->methods();
    auto it = table.find(method);
    if (it == table.end()) {
      TimeErr(fmt::format("node {}: the task has no method {}", Settings::mynode, method));
      return 2;
    }
    return it->second();
  } catch (const std::exception& e) {
    TimeErr(fmt::format("node {}: unexpected error: {}", Settings::mynode, e.what()));
  } catch (...) {
    TimeErr(fmt::format("node {}: unexpected error", Settings::mynode));
  }
  return 1;
}

std::vector<std::string> own_arguments() {
  std::string raw;
  if (!read_whole_file("/proc/self/cmdline", &raw)) return {};
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::vector<std::string> node_environment(int node, const std::string& config, const std::string& method) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (key == kNodeVar || key == kParentVar || key == kConfigVar || key == kMethodVar) continue;
    env.push_back(entry);
  }
  env.push_back(fmt::format("{}={}", kNodeVar, node));
  env.push_back(fmt::format("{}={}", kParentVar, getpid()));
  env.push_back(fmt::format("{}={}", kConfigVar, config));
  env.push_back(fmt::format("{}={}", kMethodVar, method));
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// One virtual time for every node: the anchor is fixed once, here, and this
// process's own clock is rebuilt on it so that its log agrees with the nodes'.
// A step clock is shared through its state file, which the environment names
// once the clock is made.
void share_clock() {
  if (time_steps()) return;
  if (!env_text("TAPFORGE_TIME_ANCHOR").empty()) return;
  setenv("TAPFORGE_TIME_ANCHOR", fmt::format("{:.6f}", real_now()).c_str(), 1);
  if (dynamic_cast<ScaledClock*>(&clock())) set_clock(ScaledClock::FromEnvironment());
}

// The new pid goes into *slot while SIGINT and SIGTERM are still blocked, so
// a signal that came during the fork reaches this node too.
pid_t start_node(int node, std::vector<std::string>& args, const std::string& config,
                 const std::string& method, std::atomic<pid_t>* slot) {
  std::vector<std::string> env = node_environment(node, config, method);
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  // Blocked across fork, so the parent's handler never runs in the new child.
  sigprocmask(SIG_BLOCK, &block, &old);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no node outlives a killed manager
#endif
    if (getppid() != parent) _exit(1);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    execve("/proc/self/exe", argv.data(), envp.data());
    _exit(127);
  }
  int saved = errno;
  if (pid > 0) {
    slot->store(pid);
    clock().started_child(pid, node);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) TimeErr(fmt::format("node {}: cannot start its process: {}", node, std::strerror(saved)));
  return pid;
}

}  // namespace

bool process_alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

TaskManager::TaskManager(std::string config_file, TaskFactory factory, std::string method)
    : config_file_(std::move(config_file)), factory_(std::move(factory)), method_(std::move(method)) {}

std::optional<int> TaskManager::child_main_if_requested(const TaskFactory& factory) {
  if (!is_node_process()) return std::nullopt;
  return run_node(factory);
}

// TAPFORGE_ONLY_NODES="0,2" starts only those nodes (a second run that takes
// over some nodes of a running one); the others count as ended.
static std::set<int> only_nodes() {
  std::set<int> nodes;
  std::string text = env_text("TAPFORGE_ONLY_NODES");
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    char* end = nullptr;
    long n = std::strtol(word.c_str(), &end, 10);
    if (!word.empty() && *end == '\0' && n >= 0) nodes.insert(static_cast<int>(n));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return nodes;
}

RunEnd TaskManager::execute() {
  if (is_node_process()) std::exit(run_node(factory_));
  signal_ = 0;
  ends_.clear();
  std::string error;
  if (!Settings::Config(config_file_, &error)) return RunEnd::failed;
  set_log_node(-1);  // this process is no node
  const int total = Settings::totalnode;
  std::vector<std::string> args = own_arguments();
  if (args.empty()) {
    TimeErr("cannot read this program's arguments from /proc/self/cmdline");
    return RunEnd::failed;
  }

  share_clock();
  setenv("TAPFORGE_RUN", fmt::format("{}-{}", getpid(), static_cast<long long>(real_now() * 1000)).c_str(), 1);
  if (start_clean_) init_clean();

  std::vector<std::atomic<pid_t>> pids(total);
  for (auto& p : pids) p.store(0);
  g_signal = 0;
  g_pids.store(pids.data());
  g_pid_count.store(total);
  struct sigaction sa {}, old_int {}, old_term {};
  sa.sa_handler = forward_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);

  bool failed = false;
  int running = 0, no_device = 0;
  const std::set<int> only = only_nodes();
  for (int node = 0; node < total; ++node) {
    if (g_signal) break;
    if (!only.empty() && !only.count(node)) continue;
    pid_t pid = start_node(node, args, config_file_, method_, &pids[node]);
    if (pid < 0) {
      failed = true;
      mark_node_ended(node, "its process could not be started");
      continue;
    }
    pids[node].store(pid);
    ends_.push_back(NodeEnd{node, pid});
    ++running;
  }
  // Nodes not started because the run was interrupted count as ended.
  for (int node = 0; node < total; ++node)
    if (pids[node].load() == 0) mark_node_ended(node, "not started in this run");

  while (running > 0) {
    int status = 0;
    pid_t pid = clock().wait_child(&status, std::numeric_limits<double>::infinity());
    if (pid < 0) {
      if (errno == EINTR) continue;
      if (errno == ECANCELED) {
        // The run's clock found every process waiting for ever, or one
        // running without end: the nodes cannot go on.
        TimeErr("the run's clock stopped it; the nodes are ended");
        for (auto& p : pids)
          if (p.load() > 0) kill(p.load(), SIGTERM);
        failed = true;
        continue;
      }
      TimeErr(fmt::format("waiting for the nodes failed: {}", std::strerror(errno)));
      failed = true;
      break;
    }
    int node = -1;
    for (int i = 0; i < total; ++i)
      if (pids[i].load() == pid) node = i;
    if (node < 0) continue;  // not one of ours
    pids[node].store(0);
    --running;
    NodeEnd* end = nullptr;
    for (auto& e : ends_)
      if (e.node == node) end = &e;
    if (WIFEXITED(status)) end->exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end->signal = WTERMSIG(status);
    std::string how = end->signal ? fmt::format("signal {} ({})", end->signal, strsignal(end->signal))
                                  : fmt::format("exit status {}", end->exit_status);
    mark_node_ended(node, "its process ended: " + how);
    if (node_end_hook_) {
      std::string said = how;
      if (g_signal == SIGINT && end->signal == SIGINT) said = "Ctrl-C";
      else if (g_signal && end->signal) said = "stopped: " + how;
      else if (end->signal) said = "crashed: " + how;
      node_end_hook_(node, pid, said);
    }
    if (end->exit_status == 0) continue;
    if (end->exit_status == kNodeExitNoDevice && !end->signal) {
      TimeErr(fmt::format("node {} ended: its device could not be reached", node));
      ++no_device;
      continue;
    }
    if (g_signal) {
      TimeECHO(fmt::format("node {} stopped: {}", node, how));
    } else {
      TimeErr(fmt::format("node {} {}: {}", node, end->signal ? "crashed" : "failed", how));
      failed = true;
    }
  }

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  g_pid_count.store(0);
  g_pids.store(nullptr);
  signal_ = g_signal;
  if (signal_) return RunEnd::interrupted;
  if (!failed && no_device > 0 && no_device == static_cast<int>(ends_.size())) return RunEnd::no_device;
  // A node without its device while others played is an error of the run.
  return failed || no_device > 0 ? RunEnd::failed : RunEnd::normal;
}

}  // namespace tapforge
