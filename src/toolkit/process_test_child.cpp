// The node program of the meeting and task-manager tests:
//   toolkit_test_child CONFIG SCRIPT
// runs CONFIG's nodes through the task manager (exit 0, 130 when interrupted,
// 1 when it failed). Each node plays its steps from SCRIPT, a YAML mapping of
// node number to a list of one-key steps, and after every step rewrites
// tmpdir/result.{node}.yaml: the list of what each step gave (none for most).
// With TOOLKIT_TEST_STANDALONE set it runs them as a program of its own does
// (standalone.h): no start-up clean, and a missing CONFIG refused.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "clock.h"
#include "files.h"
#include "meetings.h"
#include "opstack.h"
#include "process.h"
#include "settings.h"
#include "standalone.h"
#include "value.h"

namespace tapforge {
namespace {

std::string g_script;

std::vector<std::string> texts(const Value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.as_list()) out.push_back(path_join(Settings::tmpdir, e.as_text()));
  return out;
}

std::string in_tmp(const Value& v) { return v.as_text().empty() ? "" : path_join(Settings::tmpdir, v.as_text()); }

// Appends "NODE TIME TEXT" to tmpdir/order.txt: the order in which the nodes
// of a run got there, and when.
void mark(const std::string& text) {
  const std::string line = fmt::format("{} {:.3f} {}\n", Settings::mynode, now(), text);
  int fd = open(path_join(Settings::tmpdir, "order.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) {
  }
  close(fd);
}

// Waits for a child that is not one of ours and ends only long after: a wait
// with no deadline, which nothing of the run can end.
void wait_for_nothing() {
  OP_SCOPE();
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  tapforge::clock().wait_child(&status, std::numeric_limits<double>::infinity());
}

// Runs `seconds` of real time without waiting.
void spin_for(double seconds) {
  OP_SCOPE();
  const double until = real_now() + seconds;
  while (real_now() < until) {
  }
}

class ScriptNode : public Runnable {
 public:
  std::map<std::string, std::function<int()>> methods() override { return {{"RUN", [this] { return run(); }}}; }

 private:
  int run() {
    OP_SCOPE();
    std::string error;
    auto script = read_yaml_file(g_script, &error);
    if (!script) return 3;
    const Value* steps = script->find(Value(Settings::mynode));
    if (!steps) return 0;
    const int me = Settings::mynode, all = Settings::totalnode;
    const std::string result_file = path_join(Settings::tmpdir, "result." + std::to_string(me) + ".yaml");
    Value::List results;
    for (const auto& step : steps->as_list()) {
      if (step.as_map().empty()) continue;
      const auto& [kind_v, arg] = step.as_map().front();
      const std::string kind = kind_v.as_text();
      const Value* given = step.find(Value("value"));
      const Value var = given ? *given : Value();
      const Value* g = step.find(Value("giveup"));
      const std::vector<std::string> giveup = g ? texts(*g) : std::vector<std::string>{};
      Value out;
      if (kind == "sleep") tapforge::sleep(arg.as_real());
      else if (kind == "now") out = now();
      else if (kind == "barrier") out = barriernode(me, all, arg.as_text(), giveup);
      else if (kind == "bcast") out = bcastvar(me, all, var, arg.as_text(), giveup);
      else if (kind == "gather") out = Value(gathervar(me, all, var, arg.as_text(), giveup));
      else if (kind == "sync") {
        const Value* poll = step.find(Value("poll"));
        const Value* stop = step.find(Value("stop"));
        out = 必须同步等待成功(me, all, in_tmp(arg), stop ? in_tmp(*stop) : "", poll ? poll->as_real() : 1);
      } else if (kind == "touch") touchfile(in_tmp(arg), "x");
      else if (kind == "remove") removefile(in_tmp(arg));
      else if (kind == "wait_for") {
        for (const auto& f : texts(arg))
          while (!file_exists(f)) tapforge::sleep(1);
      }
      else if (kind == "touch_sync") touch同步文件("", arg.as_text());
      else if (kind == "exists_sync") out = 存在同步文件(辅助同步文件());
      else if (kind == "stopfile") touchstopfile(arg.as_text());
      else if (kind == "clock") {
        Value m = Value::map();
        m["offset"] = now() - real_now() * time_scale();
        const char* anchor = std::getenv("TAPFORGE_TIME_ANCHOR");
        m["anchor"] = anchor ? anchor : "";
        out = m;
      } else if (kind == "pid") out = static_cast<int64_t>(getpid());
      else if (kind == "hang") for (;;) tapforge::sleep(1000);
      else if (kind == "mark") mark(arg.as_text());
      else if (kind == "forever") wait_for_nothing();
      else if (kind == "spin") spin_for(arg.as_real());
      else if (kind == "crash") {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        std::abort();
      } else if (kind == "exit") return static_cast<int>(arg.as_int());
      results.push_back(out);
      save_yaml(Value(results), result_file);
    }
    return 0;
  }
};

}  // namespace
}  // namespace tapforge

int main(int argc, char** argv) {
  using namespace tapforge;
  tapforge::clock();  // a run's step clock counts this process from its start
  TaskFactory factory = [] { return std::make_unique<ScriptNode>(); };
  if (argc >= 3) g_script = argv[2];
  if (std::getenv("TOOLKIT_TEST_STANDALONE")) return standalone_main({argv + 1, argv + argc}, factory, "RUN");
  if (auto status = TaskManager::child_main_if_requested(factory)) return *status;
  if (argc < 3) return 2;
  RunEnd end = TaskManager(argv[1], factory, "RUN").execute();
  return end == RunEnd::normal ? 0 : end == RunEnd::interrupted ? 130 : 1;
}
