#include "e2e_repeat.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kelvane::sim {

std::string mask_facts(const std::string& raw, const RunFacts& facts) {
  std::string text = raw;
  if (!facts.workdir.empty())
    for (size_t at; (at = text.find(facts.workdir)) != std::string::npos;) text.replace(at, facts.workdir.size(), "<workdir>");
  const std::vector<int>& pids = facts.pids;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      out += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    const std::string number = text.substr(i, end - i);
    const int value = number.size() <= 9 ? std::stoi(number) : -1;
    const bool is_pid = value >= 0 && std::find(pids.begin(), pids.end(), value) != pids.end();
    const bool is_port = value > 0 && std::find(facts.ports.begin(), facts.ports.end(), value) != facts.ports.end();
    out += is_pid ? "<pid>" : is_port ? "<port>" : number;
    i = end;
  }
  return out;
}

std::optional<LineDifference> first_difference(const std::string& first, const RunFacts& first_facts,
                                               const std::string& other, const RunFacts& other_facts) {
  std::istringstream a(first), b(other);
  std::string la, lb;
  for (size_t line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return std::nullopt;
    // A pid may be a small number that the other run wrote for its own
    // reasons: lines the same as written are the same.
    if (more_a && more_b && la == lb) continue;
    const std::string ma = more_a ? mask_facts(la, first_facts) : "<end>";
    const std::string mb = more_b ? mask_facts(lb, other_facts) : "<end>";
    if (ma != mb) return LineDifference{line, ma, mb};
  }
}

std::vector<std::string> replayed_files(int nodes) {
  std::vector<std::string> files;
  for (int node = 0; node < nodes; ++node) {
    files.push_back("trace." + std::to_string(node) + ".jsonl");
    files.push_back("node" + std::to_string(node) + ".log");
  }
  return files;
}

}  // namespace kelvane::sim
