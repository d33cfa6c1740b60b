#include "e2e_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "adb/run_program.h"
#include "e2e_wire.h"
#include "clock.h"
#include "e2e_figures.h"
#include "files.h"
#include "log.h"
#include "step_clock.h"
#include "scenario.h"
#include "settings.h"
#include "template_set.h"
#include "value.h"

namespace kelvane::sim {

namespace fs = std::filesystem;
using tapforge::Value;

namespace {

struct Run {
  pid_t pid = -1;
  bool ended = false;
  int exit_code = -1;
};

// A scenario given as a path (relative to the case) or inline; inline ones
// are written into the working folder so that links can name them.
bool scenario_file(const E2eCase& c, const Value& s, const std::string& workdir, const std::string& name,
                   std::string* path, std::string* error) {
  if (s.is_text()) {
    fs::path p(s.as_text());
    *path = (p.is_absolute() ? p : fs::path(c.dir) / p).lexically_normal().string();
    return true;
  }
  *path = tapforge::path_join(workdir, name);
  // An inline scenario's base is named relative to the case, as a file's is.
  Value inline_scenario = s;
  if (inline_scenario.is_map() && inline_scenario.contains(Value("include")) && inline_scenario[Value("include")].is_text()) {
    fs::path base(inline_scenario[Value("include")].as_text());
    if (base.is_relative()) inline_scenario[Value("include")] = (fs::path(c.dir) / base).lexically_normal().string();
  }
  if (!tapforge::save_yaml(inline_scenario, *path)) {
    *error = "cannot write " + *path;
    return false;
  }
  return true;
}

std::string run_path(const std::string& workdir, const std::string& tmpdir, const std::string& p) {
  if (p.rfind("tmpdir/", 0) == 0) return tapforge::path_join(tmpdir, p.substr(7));
  return tapforge::path_join(workdir, p);
}

Run start_kelvane(const std::string& kelvane, const std::vector<std::string>& words,
                  const std::string& workdir, const std::string& out_name,
                  const std::vector<std::pair<std::string, std::string>>& env) {
  Run r;
  std::string out = tapforge::path_join(workdir, out_name);
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(workdir.c_str()) != 0) _exit(126);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kelvane.c_str()));
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    execv(kelvane.c_str(), argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  tapforge::clock().started_child(pid, -1);
  r.pid = pid;
  return r;
}

void note_end(Run& r, int status) {
  r.ended = true;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void poll_run(Run& r) {
  if (r.pid <= 0 || r.ended) return;
  int status = 0;
  if (waitpid(r.pid, &status, WNOHANG) == r.pid) note_end(r, status);
}

// The outputs, logs and traces of a run are ours and may be long.
constexpr size_t kRunFileCap = size_t{1} << 30;

// Writes what the file gained since *offset to stdout.
void echo_new_output(const std::string& file, size_t* offset) {
  std::string text;
  if (!tapforge::read_whole_file(file, &text, nullptr, kRunFileCap) || text.size() <= *offset) return;
  std::fwrite(text.data() + *offset, 1, text.size() - *offset, stdout);
  std::fflush(stdout);
  *offset = text.size();
}

void stop_run(Run& r) {
  if (r.pid <= 0 || r.ended) return;
  kill(-r.pid, SIGTERM);
  for (int i = 0; i < 100 && !r.ended; ++i) {
    tapforge::real_sleep(0.02);
    poll_run(r);
  }
  if (!r.ended) {
    kill(-r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
  }
  kill(-r.pid, SIGKILL);  // any node process left behind
}

}  // namespace

std::string fresh_case_dir() {
  std::string pattern = (fs::temp_directory_path() / "kelvane-case-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  return made ? made : "";
}

std::string self_program() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "kelvane-sim";
  buf[n] = '\0';
  return buf;
}

std::string kelvane_beside_me() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "kelvane";
  buf[n] = '\0';
  // Beside the tool, or where the build tree puts it.
  const fs::path dir = fs::path(buf).parent_path();
  for (const fs::path& p : {dir / "kelvane", dir.parent_path() / "launcher" / "kelvane"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return (dir / "kelvane").string();
}

std::string case_program_path(const std::string& kelvane, const std::string& program) {
  if (program.empty()) return kelvane;
  const fs::path dir = fs::path(kelvane).parent_path();
  for (const auto& p : case_programs()) {
    if (program != p.name) continue;
    for (const fs::path& at : {dir / p.name, dir.parent_path() / p.folder / p.name}) {
      std::error_code ec;
      if (fs::is_regular_file(at, ec) && access(at.c_str(), X_OK) == 0) return at.string();
    }
  }
  return "";
}

namespace {

// One configuration's working folder: its scenarios, their templates, the
// configuration and the case's files. The tmpdir is the folder's own, or
// the default one under `system_tmp` that kelvane will take.
bool prepare_workdir(const E2eCase& c, const std::string& workdir, const std::string& system_tmp,
                     std::string* config_file, std::string* tmpdir, std::map<int, WireDevice>* wires,
                     std::string* error) {
  fs::create_directories(workdir);
  *config_file = tapforge::path_join(workdir, "case.config.yaml");
  *tmpdir = c.default_tmpdir
                ? tapforge::path_join(system_tmp, fs::path(tapforge::default_tmpdir(*config_file)).filename().string())
                : tapforge::path_join(workdir, "tmp");
  std::string figdir = tapforge::path_join(workdir, "templates");
  fs::create_directories(figdir);
  fs::create_directories(tapforge::path_join(workdir, "home"));
  fs::create_directories(*tmpdir);
  fs::permissions(*tmpdir, fs::perms::owner_all, fs::perm_options::replace);

  // Scenarios, their templates and one link per node.
  std::set<std::string> made;
  Value links = Value::map(), logs = Value::map();
  for (int node = 0; node < c.nodes; ++node) {
    auto it = c.scenarios.find(node);
    const Value& s = it == c.scenarios.end() ? c.scenario : it->second;
    std::string path;
    if (!scenario_file(c, s, workdir, "scenario." + std::to_string(node) + ".yaml", &path, error)) return false;
    auto scenario = load_scenario(path, error);
    if (!scenario) return false;
    if (made.insert(path).second && !write_templates(*scenario, figdir, error)) return false;
    std::string trace = tapforge::path_join(workdir, "trace." + std::to_string(node) + ".jsonl");
    // One signal board for the run: the nodes' devices move each other.
    const std::string board = tapforge::path_join(workdir, "board");
    links[Value(node)] = "Sim://" + path + "?device=node" + std::to_string(node) + "&trace=" + trace +
                         "&board=" + board;
    // A device over a wire: its server starts once the clock runs, and its link follows.
    if (auto w = c.wire.find(node); w != c.wire.end())
      (*wires)[node] = WireDevice{w->second, path, trace, board, "node" + std::to_string(node)};
    logs[Value(node)] = "node" + std::to_string(node) + ".log";
  }
  Value config = Value::map();
  config["mynode"] = 0;
  config["LINK_dict"] = links;
  config["logfile"] = logs;
  config["prefix"] = "kelvane";
  if (!c.default_tmpdir) config["tmpdir"] = *tmpdir;
  config["figdirs"] = Value(Value::List{Value(figdir)});
  // The runner serves WebDriverAgent without an MJPEG stream, so the nodes
  // do not look for one on a port some other program may hold.
  for (const auto& [node, w] : *wires)
    if (w.kind == "wda") config["wda_mjpeg_port"] = 0;
  if (c.config.is_map())
    for (const auto& [k, v] : c.config.as_map()) config[k] = v;
  if (c.step) {
    // A device over a wire protocol answers on a socket, which the step clock
    // cannot wait on: only devices inside the node processes, or served by
    // the runner on the run's time (wire), replay exactly.
    for (const auto& [node, link] : config["LINK_dict"].as_map()) {
      if (link.is_text() && link.as_text().rfind("Sim:", 0) == 0) continue;
      if (node.is_int() && wires->count(static_cast<int>(node.as_int()))) continue;
      *error = "clock.mode step needs every device inside the node processes (a Sim: link); node " + node.repr() +
               "'s link " + link.repr() + " talks over a wire protocol: run this case on the scaled clock (clock.scale), or let the runner serve "
               "the device (wire: {" + node.repr() + ": adb})";
      return false;
    }
  }
  if (!tapforge::save_yaml(config, *config_file)) return *error = "cannot write " + *config_file, false;
  for (const auto& [p, text] : c.files)
    if (!tapforge::write_file_atomic(run_path(workdir, *tmpdir, p), text)) return *error = "cannot write " + p, false;
  return true;
}

// Starts the servers of a configuration's wire devices and puts their links
// in its configuration file.
bool start_wires(const std::map<int, WireDevice>& wires, WirePeers& peers, const std::string& config_file,
                 std::string* error) {
  if (wires.empty()) return true;
  auto config = tapforge::read_yaml_file(config_file, error);
  if (!config) return false;
  for (const auto& [node, device] : wires) {
    auto link = peers.start(device, error);
    if (!link) return false;
    if ((*config)["LINK_dict"].is_map()) (*config)["LINK_dict"][Value(node)] = *link;
  }
  if (!tapforge::save_yaml(*config, config_file)) return *error = "cannot write " + config_file, false;
  return true;
}

// What a run of one configuration left behind.
E2eOutcome collect(const E2eCase& c, const std::string& workdir, const std::string& tmpdir, const Run& run) {
  E2eOutcome out;
  out.ended = run.ended;
  out.exit_code = run.exit_code;
  out.workdir = workdir;
  out.tmpdir = tmpdir;
  tapforge::read_whole_file(tapforge::path_join(workdir, "kelvane.out"), &out.output, nullptr, kRunFileCap);
  for (int node = 0; node < c.nodes; ++node) {
    std::string text;
    tapforge::read_whole_file(tapforge::path_join(workdir, "node" + std::to_string(node) + ".log"), &text, nullptr,
                              kRunFileCap);
    out.logs[node] = text;
    std::string trace;
    tapforge::read_whole_file(tapforge::path_join(workdir, "trace." + std::to_string(node) + ".jsonl"), &trace,
                              nullptr, kRunFileCap);
    out.screens[node] = trace_screens(trace);
    out.touches[node] = trace_touches(trace);
    out.gifts[node] = trace_gifts(trace);
    out.gestures[node] = trace_gestures(trace);
    out.kinds[node] = trace_kinds(trace);
  }
  return out;
}

// The first run's environment: the case's faults go to it alone, so that a
// run started afterwards plays on.
std::vector<std::pair<std::string, std::string>> first_run_env(
    const E2eCase& c, std::vector<std::pair<std::string, std::string>> env) {
  if (!c.fault_before_rename.empty()) env.emplace_back("TAPFORGE_FAULT_BEFORE_RENAME", c.fault_before_rename);
  return env;
}

// Every so often (virtual time) the runner samples the node processes; a
// week's run takes a few thousand samples.
double sample_period(const E2eCase& c) { return std::max(60.0, c.timeout / 2000); }

void sample_nodes(E2eSampler& sampler, double elapsed, const Run& first, const std::vector<Run>& later) {
  std::vector<pid_t> managers;
  if (!first.ended) managers.push_back(first.pid);
  for (const auto& r : later)
    if (!r.ended && r.pid > 0) managers.push_back(r.pid);
  sampler.sample(elapsed, managers);
}

// The figures of the first configuration's run, once it has stopped.
E2eFigures final_figures(const E2eCase& c, E2eSampler& sampler, double span, const std::string& workdir,
                         const std::string& tmpdir) {
  E2eFigures f;
  f.span = span;
  f.nodes = sampler.take();
  count_files(workdir, tmpdir, c.nodes, &f);
  return f;
}

}  // namespace

bool run_case(const E2eCase& c, const E2eRunOptions& options, std::vector<std::string>* unmet, E2eRunFacts* facts) {
  auto fail = [&](const std::string& why) {
    unmet->push_back(why);
    return false;
  };
  const std::string program = case_program_path(options.kelvane, c.program);
  if (program.empty()) return fail("program " + c.program + " is not beside " + options.kelvane);
  std::string workdir = options.workdir.empty() ? fresh_case_dir() : options.workdir;
  if (workdir.empty()) return fail("cannot make a working folder");
  fs::create_directories(workdir);
  // The system temp folder of the runs, when they take the default tmpdir.
  const std::string system_tmp = tapforge::path_join(workdir, "systemtmp");
  if (c.default_tmpdir) fs::create_directories(system_tmp);
  std::string error, config_file, tmpdir;
  std::map<int, WireDevice> wires;
  if (!prepare_workdir(c, workdir, system_tmp, &config_file, &tmpdir, &wires, &error)) {
    if (options.workdir.empty()) {
      std::error_code ec;
      fs::remove_all(workdir, ec);
    }
    return fail(error);
  }
  std::vector<std::string> side_dirs, side_configs, side_tmpdirs;
  std::vector<std::map<int, WireDevice>> side_wires;
  for (size_t k = 1; k <= c.alongside.size(); ++k) {
    side_dirs.push_back(tapforge::path_join(workdir, "alongside" + std::to_string(k)));
    side_configs.emplace_back();
    side_tmpdirs.emplace_back();
    side_wires.emplace_back();
    if (!prepare_workdir(c, side_dirs.back(), system_tmp, &side_configs.back(), &side_tmpdirs.back(),
                         &side_wires.back(), &error))
      return fail(error);
  }
  const std::string home = tapforge::path_join(workdir, "home");

  // The clock: this process and kelvane share one virtual time.
  double anchor = tapforge::real_now();
  // A private adb server of the case's own serves its adb wire devices.
  const int free_adb = c.wire.empty() ? 0 : free_loopback_port();
  const std::string adb_port = std::to_string(free_adb > 0 ? free_adb : 20000 + getpid() % 20000);
  std::vector<std::pair<std::string, std::string>> env = {
      {"HOME", home},
      {"ANDROID_ADB_SERVER_PORT", adb_port},
      {"TAPFORGE_SEED", std::to_string(c.seed)},
  };
  if (c.default_tmpdir) env.emplace_back("TMPDIR", system_tmp);
  double start = anchor;
  if (!c.start.empty()) {
    auto t = tapforge::parse_local_time(c.start);
    if (!t) return fail("clock.start is not YYYY-MM-DD HH:MM:SS: " + c.start);
    start = *t;
    env.emplace_back("TAPFORGE_TIME_START", c.start);
  }
  tapforge::StepClock* step = nullptr;
  std::unique_ptr<tapforge::Clock> old_clock;
  if (c.step) {
    const std::string state = tapforge::path_join(workdir, "clock.state");
    auto made = tapforge::StepClock::Create(state, start, c.spin, &error);
    if (!made) return fail(error);
    step = made.get();
    env.emplace_back("TAPFORGE_TIME_MODE", "step");
    env.emplace_back("TAPFORGE_TIME_SHARED", state);
    old_clock = tapforge::set_clock(std::move(made));
  } else {
    env.emplace_back("TAPFORGE_TIME_MODE", "scaled");
    env.emplace_back("TAPFORGE_TIME_SCALE", std::to_string(c.scale));
    env.emplace_back("TAPFORGE_TIME_ANCHOR", std::to_string(anchor));
    old_clock = tapforge::set_clock(std::make_unique<tapforge::ScaledClock>(c.scale, start, anchor));
  }

  // The wire devices' servers follow the clock just set.
  WirePeers peers(options.sim_tool.empty() ? self_program() : options.sim_tool, env, workdir, home,
                  std::stoi(adb_port));
  bool wired = start_wires(wires, peers, config_file, &error);
  for (size_t k = 0; wired && k < side_wires.size(); ++k)
    wired = start_wires(side_wires[k], peers, side_configs[k], &error);
  if (!wired) {
    peers.stop();
    tapforge::clock().release();
    tapforge::set_clock(std::move(old_clock));
    return fail(error);
  }

  std::vector<std::string> words = c.args;
  if (c.config_word) words.push_back(config_file);
  Run first = start_kelvane(program, words, workdir, "kelvane.out", first_run_env(c, env));
  if (first.pid <= 0) {
    tapforge::set_clock(std::move(old_clock));
    return fail("cannot start " + program);
  }
  // The configurations alongside start at their times, each as a start action.
  std::vector<E2eAction> actions = c.actions;
  for (size_t k = 0; k < c.alongside.size(); ++k) {
    E2eAction a;
    a.kind = E2eAction::Kind::Start;
    a.at = c.alongside[k];
    a.alongside = static_cast<int>(k + 1);
    actions.push_back(a);
  }
  std::stable_sort(actions.begin(), actions.end(), [](const E2eAction& a, const E2eAction& b) { return a.at < b.at; });
  std::vector<Run> later, side(side_dirs.size());
  std::vector<std::string> action_errors;
  size_t next_action = 0;
  const std::string first_out = tapforge::path_join(workdir, "kelvane.out");
  size_t echoed = 0;
  std::string halted;
  // One who watches a run sees its output every so often; in step mode that
  // is virtual time, which only passes while the run waits.
  const double echo_every = step ? 10 : 0.02 * c.scale;
  E2eSampler sampler(c.nodes);
  double next_sample = 0, elapsed = 0;
  for (;;) {
    if (options.echo) echo_new_output(first_out, &echoed);
    elapsed = tapforge::now() - start;
    if (elapsed >= next_sample) {
      sample_nodes(sampler, elapsed, first, later);
      next_sample = elapsed + sample_period(c);
    }
    while (next_action < actions.size() && actions[next_action].at <= elapsed) {
      const E2eAction& a = actions[next_action++];
      if (a.kind == E2eAction::Kind::Write) {
        tapforge::write_file_atomic(run_path(workdir, tmpdir, a.path), a.text);
        for (size_t k = 0; k < side_dirs.size(); ++k)
          tapforge::write_file_atomic(run_path(side_dirs[k], side_tmpdirs[k], a.path), a.text);
      } else if (a.kind == E2eAction::Kind::Remove) {
        tapforge::removefile(run_path(workdir, tmpdir, a.path));
        for (size_t k = 0; k < side_dirs.size(); ++k) tapforge::removefile(run_path(side_dirs[k], side_tmpdirs[k], a.path));
      } else if (a.kind == E2eAction::Kind::Interrupt) {
        // Ctrl-C at a terminal: SIGINT to the first run's whole process group.
        std::vector<pid_t> nodes;
        for (int n = 0; n < c.nodes; ++n)
          if (pid_t p = node_process(first.pid, n); p > 0) nodes.push_back(p);
        kill(-first.pid, SIGINT);
        if (step)
          for (pid_t p : nodes) step->reap_killed(p);
      } else if (a.alongside > 0) {
        std::vector<std::string> side_words = c.args;
        if (c.config_word) side_words.push_back(side_configs[a.alongside - 1]);
        side[a.alongside - 1] = start_kelvane(program, side_words, side_dirs[a.alongside - 1], "kelvane.out", env);
      } else if (a.kind == E2eAction::Kind::Kill) {
        const pid_t victim = node_process(first.pid, a.nodes.front());
        if (victim > 0) {
          kill(victim, SIGKILL);
          if (step) step->reap_killed(victim);
        } else {
          action_errors.push_back("kill: node " + std::to_string(a.nodes.front()) + " has no process at " +
                                  std::to_string(a.at));
        }
      } else {
        auto run_env = env;
        std::string only;
        for (int n : a.nodes) only += (only.empty() ? "" : ",") + std::to_string(n);
        if (!only.empty()) run_env.emplace_back("TAPFORGE_ONLY_NODES", only);
        later.push_back(start_kelvane(program, words, workdir,
                                      "kelvane." + std::to_string(later.size() + 2) + ".out", run_env));
      }
    }
    bool all_ended = first.ended;
    for (auto& r : later) all_ended = all_ended && r.ended;
    for (auto& r : side) all_ended = all_ended && r.ended;
    if (all_ended && next_action == actions.size()) break;
    if (elapsed >= c.timeout) break;
    // Wait for a run to end, the next action or the timeout.
    double until = c.timeout;
    const bool action_next = next_action < actions.size() && actions[next_action].at < until;
    if (action_next) until = actions[next_action].at;
    if (options.echo) until = std::min(until, elapsed + echo_every);
    until = std::min(until, next_sample);
    int status = 0;
    pid_t ended = step && !action_next ? step->wait_child_watchdog(&status, start + until)
                                       : tapforge::clock().wait_child(&status, start + until);
    if (step && !(halted = step->halted()).empty()) break;
    if (ended > 0) {
      if (ended == first.pid) note_end(first, status);
      for (auto& r : later)
        if (ended == r.pid) note_end(r, status);
      for (auto& r : side)
        if (ended == r.pid) note_end(r, status);
    } else if (ended < 0 && errno == ECHILD) {
      // Every run has ended; only actions are left to come.
      const double left = start + until - tapforge::now();
      if (left > 0) tapforge::sleep(left);
    }
  }
  if (step && facts) facts->pids = step->participants_ever();
  if (facts) facts->ports = peers.ports();
  sample_nodes(sampler, elapsed, first, later);
  tapforge::clock().release();
  stop_run(first);
  for (auto& r : later) stop_run(r);
  for (auto& r : side) stop_run(r);
  peers.stop();
  if (options.echo) echo_new_output(first_out, &echoed);
  tapforge::set_clock(std::move(old_clock));
  // A node that reached for an adb device has started a server on the private
  // port; it must not outlive the case.
  tapforge::run_program({"adb", "-P", adb_port, "kill-server"}, 10);

  E2eOutcome out = collect(c, workdir, tmpdir, first);
  out.figures = final_figures(c, sampler, elapsed, workdir, tmpdir);
  if (facts) facts->figures = figure_lines(out.figures);
  *unmet = judge(c, out);
  for (size_t k = 0; k < side_dirs.size(); ++k)
    for (const auto& line : judge(c, collect(c, side_dirs[k], side_tmpdirs[k], side[k])))
      unmet->push_back("alongside" + std::to_string(k + 1) + ": " + line);
  if (!halted.empty()) unmet->insert(unmet->begin(), halted);
  unmet->insert(unmet->end(), action_errors.begin(), action_errors.end());
  if (facts) facts->workdir = workdir;
  if (!unmet->empty() || options.keep) {
    unmet->empty() ? void() : unmet->push_back("working folder kept: " + workdir);
  } else {
    std::error_code ec;
    fs::remove_all(workdir, ec);
  }
  return unmet->empty();
}

}  // namespace kelvane::sim
