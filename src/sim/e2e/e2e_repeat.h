// Runs of one case compared: a case on the step clock replays exactly, so two
// runs with the same seed write the same traces and logs, apart from facts of
// the real world (the pids of the processes, the working folder, the ports of
// wire devices). This module
// finds the first line where two runs differ.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvane::sim {

// What differs between two runs of a case by the world, not by the run.
struct RunFacts {
  std::vector<int> pids;  // every process that took part
  std::string workdir;    // the run's working folder
  std::vector<int> ports;  // the loopback ports its wire devices were served on
};

// The text with the working folder written "<workdir>", every whole number
// that is one of the pids "<pid>" and every one that is one of the ports "<port>".
std::string mask_facts(const std::string& text, const RunFacts& facts);

struct LineDifference {
  size_t line = 0;  // from 1
  std::string first, other;  // the two lines ("<end>" when one text ended)
};

// The first line where the texts differ, each masked by its own run's facts;
// nothing when they agree.
std::optional<LineDifference> first_difference(const std::string& first, const RunFacts& first_facts,
                                               const std::string& other, const RunFacts& other_facts);

// The files of a run that must replay: each node's trace and log, relative
// to the run's working folder.
std::vector<std::string> replayed_files(int nodes);

}  // namespace kelvane::sim
