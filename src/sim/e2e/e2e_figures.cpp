#include "e2e_figures.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "files.h"

namespace kelvane::sim {

namespace fs = std::filesystem;

double E2eNodeFigures::cpu_seconds() const {
  double sum = 0;
  for (const auto& [pid, s] : cpu) sum += s;
  return sum;
}

double E2eNodeFigures::rss_max() const {
  double most = 0;
  for (const auto& [t, mb] : rss) most = std::max(most, mb);
  return most;
}

std::optional<double> E2eNodeFigures::rss_growth(double span) const {
  std::optional<double> first, last;
  for (const auto& [t, mb] : rss) {
    if (t < span / 4) first = std::max(first.value_or(0), mb);
    if (t >= span * 3 / 4) last = std::max(last.value_or(0), mb);
  }
  if (!first || !last) return std::nullopt;
  return *last - *first;
}

bool E2eFigureBounds::any() const {
  return rss_max_mb || rss_growth_mb || files_tmpdir || files_workdir || files_debug || log_max_bytes;
}

namespace {

// "pid (comm) state ppid ... utime stime ...": the command may hold blanks,
// so the fields are read after the last ')'.
bool read_stat(pid_t pid, int* ppid, double* cpu) {
  std::string stat;
  if (!tapforge::read_whole_file("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
  const size_t close = stat.rfind(')');
  unsigned long utime = 0, stime = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %*c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", ppid, &utime,
                  &stime) != 3)
    return false;
  static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  *cpu = static_cast<double>(utime + stime) / ticks;
  return true;
}

// VmRSS of /proc/PID/status, in MB.
std::optional<double> resident_mb(pid_t pid) {
  std::string status;
  if (!tapforge::read_whole_file("/proc/" + std::to_string(pid) + "/status", &status)) return std::nullopt;
  const size_t at = status.find("VmRSS:");
  long kb = 0;
  if (at == std::string::npos || std::sscanf(status.c_str() + at + 6, " %ld", &kb) != 1) return std::nullopt;
  return static_cast<double>(kb) / 1024;
}

bool names_node(pid_t pid, int node) {
  std::string env;
  if (!tapforge::read_whole_file("/proc/" + std::to_string(pid) + "/environ", &env)) return false;
  const std::string want = "TAPFORGE_NODE=" + std::to_string(node);
  size_t at = 0;
  while (at < env.size()) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (env.compare(at, end - at, want) == 0) return true;
    at = end + 1;
  }
  return false;
}

int regular_files(const std::string& dir, bool deep) {
  int n = 0;
  std::error_code ec;
  if (deep) {
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      n += it->is_regular_file(e) ? 1 : 0;
    }
  } else {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      n += it->is_regular_file(e) ? 1 : 0;
    }
  }
  return n;
}

}  // namespace

pid_t node_process(pid_t manager, int node) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stoi(name));
    int ppid = -1;
    double cpu = 0;
    if (read_stat(pid, &ppid, &cpu) && ppid == manager && names_node(pid, node)) return pid;
  }
  return -1;
}

void E2eSampler::sample(double at, const std::vector<pid_t>& managers) {
  for (int n = 0; n < nodes_; ++n) {
    // The process seen last time, while it is still the node's; else a search.
    pid_t pid = known_.count(n) ? known_[n] : -1;
    int ppid = -1;
    double cpu = 0;
    const bool same = pid > 0 && read_stat(pid, &ppid, &cpu) &&
                      std::find(managers.begin(), managers.end(), ppid) != managers.end();
    if (!same) {
      pid = -1;
      for (pid_t m : managers)
        if (m > 0 && (pid = node_process(m, n)) > 0) break;
      if (pid <= 0 || !read_stat(pid, &ppid, &cpu)) {
        known_.erase(n);
        continue;
      }
    }
    known_[n] = pid;
    auto rss = resident_mb(pid);
    if (!rss) continue;
    figures_[n].rss.emplace_back(at, *rss);
    figures_[n].cpu[pid] = cpu;
  }
}

void count_files(const std::string& workdir, const std::string& tmpdir, int nodes, E2eFigures* f) {
  f->files_tmpdir = regular_files(tmpdir, true);
  f->files_workdir = regular_files(workdir, false);
  f->files_debug = regular_files(tapforge::path_join(workdir, "debug"), true);
  std::error_code ec;
  for (fs::directory_iterator it(workdir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (int n = 0; n < nodes; ++n) {
      const std::string log = "node" + std::to_string(n) + ".log";
      // The log and what its rotation moved aside (node0.log.1, ...).
      if (name == log || name.rfind(log + ".", 0) == 0) {
        std::error_code e;
        const auto size = fs::file_size(it->path(), e);
        if (!e) f->logs[name] = static_cast<long long>(size);
      }
    }
  }
}

std::vector<std::string> figure_lines(const E2eFigures& f) {
  std::vector<std::string> lines;
  for (const auto& [n, node] : f.nodes) {
    auto growth = node.rss_growth(f.span);
    lines.push_back(fmt::format("figures: node {}: resident max {:.1f} MB, growth {}, CPU {:.2f} s, {} samples", n,
                                node.rss_max(), growth ? fmt::format("{:+.1f} MB", *growth) : "unknown",
                                node.cpu_seconds(), node.rss.size()));
  }
  std::string logs;
  for (const auto& [name, bytes] : f.logs) logs += fmt::format("{}{} {} bytes", logs.empty() ? "" : ", ", name, bytes);
  lines.push_back("figures: logs: " + (logs.empty() ? std::string("none") : logs));
  lines.push_back(fmt::format("figures: files at the end: tmpdir {}, working folder {}, debug {}", f.files_tmpdir,
                              f.files_workdir, f.files_debug));
  return lines;
}

std::vector<std::string> judge_figures(const E2eFigureBounds& b, const E2eFigures& f) {
  std::vector<std::string> unmet;
  for (const auto& [n, node] : f.nodes) {
    if (b.rss_max_mb && node.rss_max() > *b.rss_max_mb)
      unmet.push_back(fmt::format("node {} resident memory reached {:.1f} MB, at most {}", n, node.rss_max(),
                                  *b.rss_max_mb));
    if (!b.rss_growth_mb) continue;
    auto growth = node.rss_growth(f.span);
    if (!growth)
      unmet.push_back(fmt::format("node {} resident memory: too few samples for its growth", n));
    else if (*growth > *b.rss_growth_mb)
      unmet.push_back(fmt::format("node {} resident memory grew {:.1f} MB from the first quarter to the last, at most {}",
                                  n, *growth, *b.rss_growth_mb));
  }
  if ((b.rss_max_mb || b.rss_growth_mb) && f.nodes.empty()) unmet.push_back("no node process was ever sampled");
  auto files = [&](const std::optional<int>& most, int got, const char* where) {
    if (most && got > *most) unmet.push_back(fmt::format("{} holds {} files at the end, at most {}", where, got, *most));
  };
  files(b.files_tmpdir, f.files_tmpdir, "tmpdir");
  files(b.files_workdir, f.files_workdir, "the working folder");
  files(b.files_debug, f.files_debug, "debug");
  if (b.log_max_bytes)
    for (const auto& [name, bytes] : f.logs)
      if (bytes > *b.log_max_bytes)
        unmet.push_back(fmt::format("log {} holds {} bytes, at most {}", name, bytes, *b.log_max_bytes));
  return unmet;
}

}  // namespace kelvane::sim
