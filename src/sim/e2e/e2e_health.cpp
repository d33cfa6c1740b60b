#include "e2e_health.h"

#include <fnmatch.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "files.h"

namespace kelvane::sim {

namespace fs = std::filesystem;
using tapforge::Value;

namespace {

bool files_max(const Value& v, E2eFigureBounds* b) {
  if (!v.is_map()) return false;
  for (const auto& [k, n] : v.as_map()) {
    if (!k.is_text() || !n.is_int() || n.as_int() < 0) return false;
    const int most = static_cast<int>(n.as_int());
    if (k.as_text() == "tmpdir") b->files_tmpdir = most;
    else if (k.as_text() == "workdir") b->files_workdir = most;
    else if (k.as_text() == "debug") b->files_debug = most;
    else return false;
  }
  return true;
}

// One mapping {after, cycles, nth}.
bool one_plays_on(const Value& e, E2ePlaysOn* p) {
  if (!e.is_map()) return false;
  const Value* after = e.find("after");
  if (!after || !after->is_text() || after->as_text().empty()) return false;
  p->after = after->as_text();
  size_t keys = 1;
  for (auto [name, to] : {std::pair{"cycles", &p->cycles}, std::pair{"nth", &p->nth}}) {
    const Value* n = e.find(name);
    if (!n) continue;
    if (!n->is_int() || n->as_int() < 1) return false;
    *to = static_cast<int>(n->as_int());
    ++keys;
  }
  return e.as_map().size() == keys;
}

// Per node one mapping, or a list of them (one per fault).
bool plays_on(const Value& v, std::map<int, std::vector<E2ePlaysOn>>* out) {
  if (!v.is_map()) return false;
  for (const auto& [k, e] : v.as_map()) {
    if (!k.is_int() || k.as_int() < 0) return false;
    std::vector<E2ePlaysOn> all;
    for (const Value& one : e.is_list() ? e.as_list() : std::vector<Value>{e}) {
      E2ePlaysOn p;
      if (!one_plays_on(one, &p)) return false;
      all.push_back(p);
    }
    if (all.empty()) return false;
    (*out)[static_cast<int>(k.as_int())] = all;
  }
  return true;
}

bool flag(const Value& v, bool* out) {
  if (!v.is_bool()) return false;
  *out = v.as_bool();
  return true;
}

// Regular files at any depth under dir whose name `keep` says yes to.
std::vector<fs::path> files_under(const std::string& dir, bool (*keep)(const std::string&)) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e) && keep(it->path().filename().string())) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

bool is_bad_file(const std::string& name) { return name.find(".bad") != std::string::npos; }
// "P.辅助同步文件.txt" or "P.独立同步文件.{node}.txt"; the files of the
// meeting on a sync file ("P.meet.R.sync....") are a meeting's, not requests.
bool is_sync_request(const std::string& name) {
  if (name.find(".meet.") != std::string::npos) return false;
  return fnmatch("*.辅助同步文件.txt", name.c_str(), 0) == 0 || fnmatch("*.独立同步文件.*.txt", name.c_str(), 0) == 0;
}
// A node dictionary: "{type}.{W}.{H}.dict.{node}.yaml" (its temp files and
// what was set aside start with '.' or end otherwise).
bool is_node_dict(const std::string& name) {
  return name[0] != '.' && name.find(".dict.") != std::string::npos && name.size() > 5 &&
         name.compare(name.size() - 5, 5, ".yaml") == 0;
}

}  // namespace

bool parse_health_key(const std::string& key, const Value& v, E2eHealth* out, bool* known) {
  *known = true;
  if (key == "rss_max_mb" || key == "rss_growth_mb") {
    if (!v.is_number() || v.as_real() < 0) return false;
    (key == "rss_max_mb" ? out->figures.rss_max_mb : out->figures.rss_growth_mb) = v.as_real();
    return true;
  }
  if (key == "log_max_bytes") {
    if (!v.is_int() || v.as_int() < 1) return false;
    out->figures.log_max_bytes = v.as_int();
    return true;
  }
  if (key == "files_max") return files_max(v, &out->figures);
  if (key == "plays_on") return plays_on(v, &out->plays_on);
  if (key == "runstep_rises") return flag(v, &out->runstep_rises);
  if (key == "dicts_parse") return flag(v, &out->dicts_parse);
  if (key == "no_sync_left") return flag(v, &out->no_sync_left);
  if (key == "bad_files") {
    std::vector<std::string> patterns;
    if (v.is_list())
      for (const auto& e : v.as_list()) {
        if (!e.is_text()) return false;
        patterns.push_back(e.as_text());
      }
    else return false;
    out->bad_files = patterns;
    return true;
  }
  *known = false;
  return true;
}

namespace {

// The cycle counts of the entries from `from` to `to`.
std::vector<int> runsteps_between(std::vector<std::string>::const_iterator from,
                                  std::vector<std::string>::const_iterator to) {
  static const std::string kMark = "运行次数";
  std::vector<int> steps;
  for (; from != to; ++from) {
    const std::string& e = *from;
    const size_t at = e.find(kMark);
    if (at == std::string::npos) continue;
    const char* p = e.c_str() + at + kMark.size();
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    // "运行次数N|今日步数M": the line the main loop logs as a cycle begins.
    if (end != p && *end == '|') steps.push_back(static_cast<int>(n));
  }
  return steps;
}

}  // namespace

std::vector<int> logged_runsteps(const std::vector<std::string>& entries) {
  return runsteps_between(entries.begin(), entries.end());
}

std::vector<std::string> judge_health(const E2eHealth& h, const E2eHealthFacts& facts) {
  std::vector<std::string> unmet;
  if (facts.figures) unmet = judge_figures(h.figures, *facts.figures);
  auto entries_of = [&](int node) -> const std::vector<std::string>& {
    static const std::vector<std::string> none;
    auto it = facts.entries.find(node);
    return it == facts.entries.end() ? none : it->second;
  };
  for (const auto& [node, all] : h.plays_on) {
    const auto& es = entries_of(node);
    for (const auto& p : all) {
      auto it = es.begin();
      for (int seen = 0; it != es.end(); ++it)
        if (it->find(p.after) != std::string::npos && ++seen == p.nth) break;
      if (it == es.end()) {
        unmet.push_back(fmt::format("node {} logged \"{}\" fewer than {} times; it should play on after it", node,
                                    p.after, p.nth));
        continue;
      }
      const auto steps = runsteps_between(std::next(it), es.end());
      if (static_cast<int>(steps.size()) < p.cycles)
        unmet.push_back(fmt::format("node {} began {} cycles after \"{}\", at least {}", node, steps.size(),
                                    p.after, p.cycles));
    }
  }
  if (h.runstep_rises)
    for (const auto& [node, es] : facts.entries) {
      const auto steps = logged_runsteps(es);
      for (size_t i = 1; i < steps.size(); ++i)
        if (steps[i] < steps[i - 1]) {
          unmet.push_back(fmt::format("node {} cycle count went back from {} to {}", node, steps[i - 1], steps[i]));
          break;
        }
    }
  if (h.dicts_parse) {
    std::error_code ec;
    for (fs::directory_iterator it(facts.workdir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!is_node_dict(name)) continue;
      std::string text, why;
      if (!tapforge::read_whole_file(it->path().string(), &text)) {
        unmet.push_back("dictionary " + name + " cannot be read");
        continue;
      }
      auto doc = tapforge::parse_yaml(text, &why);
      if (!doc || !doc->is_map()) unmet.push_back("dictionary " + name + " does not parse as a mapping: " + why);
    }
  }
  if (h.bad_files) {
    for (const auto& p : files_under(facts.workdir, is_bad_file)) {
      const std::string name = p.filename().string();
      const bool allowed = std::any_of(h.bad_files->begin(), h.bad_files->end(), [&](const std::string& pattern) {
        return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
      });
      if (!allowed) unmet.push_back("file set aside as bad: " + fs::relative(p, facts.workdir).string());
    }
  }
  if (h.no_sync_left)
    for (const auto& p : files_under(facts.tmpdir, is_sync_request))
      unmet.push_back("sync request left at the end: " + p.filename().string());
  return unmet;
}

}  // namespace kelvane::sim
