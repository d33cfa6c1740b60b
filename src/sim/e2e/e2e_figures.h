// What a user watches in a long run, measured by the e2e runner: each node's
// resident memory sampled through the run, its CPU seconds, each log's size,
// and how many files the run's folders hold at the end. The figures are
// facts of the real machine (they differ from run to run); the runner prints
// them after every case, and a case may bound them.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::sim {

// One node over the run: every process that played it (a kill and a start
// give it another).
struct E2eNodeFigures {
  std::vector<std::pair<double, double>> rss;  // (seconds since the case's start, resident MB)
  std::map<pid_t, double> cpu;                 // pid -> CPU seconds at its last sample
  double cpu_seconds() const;
  double rss_max() const;
  // The peak of the last quarter of [0, span] less the peak of the first;
  // nothing when either quarter holds no sample.
  std::optional<double> rss_growth(double span) const;
};

struct E2eFigures {
  double span = 0;                          // seconds the run lasted, on its clock
  std::map<int, E2eNodeFigures> nodes;
  std::map<std::string, long long> logs;    // log file (in the working folder) -> bytes
  int files_tmpdir = 0;                     // regular files under tmpdir, at any depth
  int files_workdir = 0;                    // regular files in the working folder itself
  int files_debug = 0;                      // regular files under debug/, at any depth
};

// Bounds a case puts on the figures; a bound left out is not checked.
struct E2eFigureBounds {
  std::optional<double> rss_max_mb, rss_growth_mb;
  std::optional<int> files_tmpdir, files_workdir, files_debug;
  std::optional<long long> log_max_bytes;
  bool any() const;
};

// Samples the node processes of a run. The runs are the task managers the
// runner started; a node's process is the manager's child that names it.
class E2eSampler {
 public:
  explicit E2eSampler(int nodes) : nodes_(nodes) {}
  void sample(double at, const std::vector<pid_t>& managers);
  E2eNodeFigures& node(int n) { return figures_[n]; }
  std::map<int, E2eNodeFigures> take() { return std::move(figures_); }

 private:
  int nodes_;
  std::map<int, pid_t> known_;  // node -> its process at the last sample
  std::map<int, E2eNodeFigures> figures_;
};

// The process of `node` that the task manager `manager` started: its child
// whose environment names that node; -1 when there is none.
pid_t node_process(pid_t manager, int node);

// The counts of files and the log sizes at the end of a run.
void count_files(const std::string& workdir, const std::string& tmpdir, int nodes, E2eFigures* f);

// The figures as the runner prints them, one line each.
std::vector<std::string> figure_lines(const E2eFigures& f);

// Every bound the figures break, one line each.
std::vector<std::string> judge_figures(const E2eFigureBounds& b, const E2eFigures& f);

}  // namespace kelvane::sim
