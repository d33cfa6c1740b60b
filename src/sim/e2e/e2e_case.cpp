#include "e2e_case.h"

#include <fnmatch.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "files.h"

namespace kelvane::sim {

using tapforge::Value;

namespace {

bool fail(std::string* error, const std::string& where, const std::string& why) {
  if (error) *error = where + ": " + why;
  return false;
}

bool text_list(const Value& v, std::vector<std::string>* out) {
  if (v.is_text()) {
    out->push_back(v.as_text());
    return true;
  }
  if (!v.is_list()) return false;
  for (const auto& e : v.as_list()) {
    if (!e.is_text() && !e.is_number()) return false;
    out->push_back(e.is_text() ? e.as_text() : e.repr());
  }
  return true;
}

bool node_key(const Value& k, int* node) {
  if (k.is_int()) {
    *node = static_cast<int>(k.as_int());
    return *node >= 0;
  }
  return false;
}

bool node_lists(const Value& v, std::map<int, std::vector<std::string>>* out) {
  if (!v.is_map()) return false;
  for (const auto& [k, e] : v.as_map()) {
    int node = -1;
    if (!node_key(k, &node) || !text_list(e, &(*out)[node])) return false;
  }
  return true;
}

bool parse_action(const Value& a, E2eAction* out) {
  if (!a.is_map() || !a.find("at") || !a.find("at")->is_number()) return false;
  out->at = a.find("at")->as_real();
  if (const Value* w = a.find("write")) {
    out->kind = E2eAction::Kind::Write;
    if (!w->find("path") || !w->find("path")->is_text()) return false;
    out->path = w->find("path")->as_text();
    out->text = w->find("text") ? w->find("text")->as_text() : "";
    return true;
  }
  if (const Value* r = a.find("remove")) {
    out->kind = E2eAction::Kind::Remove;
    if (!r->is_text()) return false;
    out->path = r->as_text();
    return true;
  }
  if (const Value* k = a.find("kill")) {
    out->kind = E2eAction::Kind::Kill;
    const Value* n = k->is_map() ? k->find("node") : nullptr;
    if (!n || !n->is_int() || n->as_int() < 0) return false;
    out->nodes = {static_cast<int>(n->as_int())};
    return true;
  }
  if (const Value* i = a.find("interrupt")) {
    out->kind = E2eAction::Kind::Interrupt;
    return i->is_bool() && i->as_bool();
  }
  if (const Value* s = a.find("start")) {
    out->kind = E2eAction::Kind::Start;
    if (const Value* n = s->find("nodes")) {
      for (const auto& e : n->as_list()) {
        if (!e.is_int()) return false;
        out->nodes.push_back(static_cast<int>(e.as_int()));
      }
    }
    return true;
  }
  return false;
}

// {node: [entry, ...]}, each entry read by `one` (false: the wrong form).
template <typename T, typename Read>
bool parse_node_entries(const Value& v, std::map<int, std::vector<T>>* out, Read one) {
  if (!v.is_map()) return false;
  for (const auto& [k, l] : v.as_map()) {
    int node = -1;
    if (!node_key(k, &node) || !l.is_list()) return false;
    for (const auto& e : l.as_list()) {
      T entry;
      if (!e.is_map() || !one(e, &entry)) return false;
      (*out)[node].push_back(entry);
    }
  }
  return true;
}

bool text_at(const Value& e, const char* key, std::string* out) {
  const Value* v = e.find(key);
  if (!v || !v->is_text()) return false;
  *out = v->as_text();
  return true;
}

// {node: [{text, from, to}, ...]}
bool parse_log_times(const Value& v, std::map<int, std::vector<E2eLogTime>>* out) {
  return parse_node_entries(v, out, [](const Value& e, E2eLogTime* t) {
    return text_at(e, "text", &t->text) && text_at(e, "from", &t->from) && text_at(e, "to", &t->to);
  });
}

// {node: [{text, min}, ...]}
bool parse_log_gap(const Value& v, std::map<int, std::vector<E2eLogGap>>* out) {
  return parse_node_entries(v, out, [](const Value& e, E2eLogGap* g) {
    const Value* m = e.find("min");
    if (!text_at(e, "text", &g->text) || !m || !m->is_number()) return false;
    g->min = m->as_real();
    return true;
  });
}

// {node: {text: [least, most]}}
bool parse_log_count(const Value& v, std::map<int, std::vector<E2eLogCount>>* out) {
  if (!v.is_map()) return false;
  for (const auto& [k, m] : v.as_map()) {
    int node = -1;
    if (!node_key(k, &node) || !m.is_map()) return false;
    for (const auto& [t, range] : m.as_map()) {
      if (!t.is_text() || !range.is_list() || range.as_list().size() != 2) return false;
      const auto& r = range.as_list();
      if (!r[0].is_int() || !r[1].is_int()) return false;
      (*out)[node].push_back({t.as_text(), static_cast<int>(r[0].as_int()), static_cast<int>(r[1].as_int())});
    }
  }
  return true;
}

// {node: {hit: [..], never: [..], most: {name: n}}}
bool parse_touches(const Value& v, std::map<int, E2eTouches>* out) {
  if (!v.is_map()) return false;
  for (const auto& [k, m] : v.as_map()) {
    int node = -1;
    if (!node_key(k, &node) || !m.is_map()) return false;
    E2eTouches& t = (*out)[node];
    for (const auto& [key, val] : m.as_map()) {
      if (!key.is_text()) return false;
      if (key.as_text() == "hit") {
        if (!text_list(val, &t.hit)) return false;
      } else if (key.as_text() == "never") {
        if (!text_list(val, &t.never)) return false;
      } else if (key.as_text() == "most") {
        if (!val.is_map()) return false;
        for (const auto& [rule, n] : val.as_map()) {
          if (!rule.is_text() || !n.is_int()) return false;
          t.most[rule.as_text()] = static_cast<int>(n.as_int());
        }
      } else {
        return false;
      }
    }
  }
  return true;
}

// {node: {gift: count}}
bool parse_gifts(const Value& v, std::map<int, std::map<std::string, int>>* out) {
  if (!v.is_map()) return false;
  for (const auto& [k, m] : v.as_map()) {
    int node = -1;
    if (!node_key(k, &node) || !m.is_map()) return false;
    for (const auto& [g, n] : m.as_map()) {
      if (!g.is_text() || !n.is_int() || n.as_int() < 0) return false;
      (*out)[node][g.as_text()] = static_cast<int>(n.as_int());
    }
  }
  return true;
}

bool parse_expect(const Value& e, E2eExpect* out, std::string* error, const std::string& name) {
  for (const auto& [k, v] : e.as_map()) {
    std::string key = k.as_text();
    bool ok = true;
    if (key == "exit_code") ok = v.is_int(), out->exit_code = static_cast<int>(v.as_int());
    else if (key == "exit") ok = v.is_bool(), out->exit = v.as_bool();
    else if (key == "log") ok = node_lists(v, &out->log);
    else if (key == "not_log") ok = node_lists(v, &out->not_log);
    else if (key == "trace") ok = node_lists(v, &out->trace);
    else if (key == "same_log") ok = text_list(v, &out->same_log);
    else if (key == "output") ok = text_list(v, &out->output);
    else if (key == "log_times") ok = parse_log_times(v, &out->log_times);
    else if (key == "log_gap") ok = parse_log_gap(v, &out->log_gap);
    else if (key == "log_count") ok = parse_log_count(v, &out->log_count);
    else if (key == "trace_count") ok = parse_log_count(v, &out->trace_count);
    else if (key == "touches") ok = parse_touches(v, &out->touches);
    else if (key == "gifts") ok = parse_gifts(v, &out->gifts);
    else if (key == "not_screens") ok = node_lists(v, &out->not_screens);
    else if (key == "gestures") ok = parse_gestures(v, &out->gestures);
    else if (key == "files") {
      ok = v.is_map();
      if (const Value* p = v.find("present")) ok = ok && text_list(*p, &out->present);
      if (const Value* a = v.find("absent")) ok = ok && text_list(*a, &out->absent);
      if (const Value* e = v.find("exists")) ok = ok && text_list(*e, &out->exists);
      // {file: [texts]}, for the texts a file holds and those it lacks.
      auto file_texts = [&](const char* k, std::map<std::string, std::vector<std::string>>* to) {
        const Value* m = v.find(k);
        if (!m) return true;
        if (!m->is_map()) return false;
        for (const auto& [f, texts] : m->as_map())
          if (!f.is_text() || !text_list(texts, &(*to)[f.as_text()])) return false;
        return true;
      };
      ok = ok && file_texts("contains", &out->contains) && file_texts("lacks", &out->lacks);
    } else {
      bool known = false;
      ok = parse_health_key(key, v, &out->health, &known);
      if (!known) return fail(error, name, "unknown key expect." + key);
    }
    if (!ok) return fail(error, name, "expect." + key + " has the wrong form");
  }
  return true;
}

// faults: {before_rename: "NAME[:N]"}
bool parse_faults(const Value& v, E2eCase* c) {
  if (!v.is_map()) return false;
  for (const auto& [k, f] : v.as_map()) {
    if (!k.is_text() || k.as_text() != "before_rename" || !f.is_text() || f.as_text().empty()) return false;
    c->fault_before_rename = f.as_text();
  }
  return true;
}

}  // namespace

const std::vector<CaseProgram>& case_programs() {
  static const std::vector<CaseProgram> programs = {
      {"kelvane", "launcher"},
      {"kelvane-wzyd", "wzyd"},
      {"kelvane-tiyanfu", "tiyanfu"},
  };
  return programs;
}

std::optional<E2eCase> parse_case_text(const std::string& text, const std::string& name,
                                       const std::string& dir, std::string* error) {
  std::string why;
  auto doc = tapforge::parse_yaml(text, &why);
  if (!doc) return fail(error, name, why), std::nullopt;
  if (!doc->is_map()) return fail(error, name, "a case is a mapping"), std::nullopt;
  E2eCase c;
  c.file = name;
  c.dir = dir;
  for (const auto& [k, v] : doc->as_map()) {
    std::string key = k.as_text();
    bool ok = true;
    if (key == "scenario") ok = v.is_text() || v.is_map(), c.scenario = v;
    else if (key == "scenarios") {
      ok = v.is_map();
      for (const auto& [n, s] : v.as_map()) {
        int node = -1;
        ok = ok && node_key(n, &node) && (s.is_text() || s.is_map());
        if (ok) c.scenarios[node] = s;
      }
    } else if (key == "clock") {
      ok = v.is_map();
      if (const Value* s = v.find("scale")) ok = ok && s->is_number() && s->as_real() > 0, c.scale = s->as_real();
      if (const Value* s = v.find("start")) ok = ok && s->is_text(), c.start = s->as_text();
      if (const Value* m = v.find("mode")) {
        ok = ok && m->is_text() && (m->as_text() == "scaled" || m->as_text() == "step");
        if (ok) c.step = m->as_text() == "step";
      }
      if (const Value* s = v.find("spin")) ok = ok && s->is_number() && s->as_real() > 0, c.spin = s->as_real();
    } else if (key == "nodes") ok = v.is_int() && v.as_int() >= 1 && v.as_int() <= 16, c.nodes = static_cast<int>(v.as_int());
    else if (key == "args") ok = text_list(v, &c.args);
    else if (key == "program") {
      if (!v.is_text()) return fail(error, name, "key program has the wrong form"), std::nullopt;
      std::string known;
      for (const auto& p : case_programs()) {
        if (v.as_text() == p.name) c.program = p.name;
        known += (known.empty() ? "" : ", ") + std::string(p.name);
      }
      if (c.program.empty())
        return fail(error, name, "key program: unknown program " + v.as_text() + " (known: " + known + ")"),
               std::nullopt;
      if (c.program == "kelvane") c.program.clear();
    } else if (key == "config_word") ok = v.is_bool(), c.config_word = v.as_bool();
    else if (key == "config") ok = v.is_map(), c.config = v;
    else if (key == "files") {
      ok = v.is_map();
      for (const auto& [p, t] : v.as_map()) {
        ok = ok && p.is_text() && t.is_text();
        if (ok) c.files.emplace_back(p.as_text(), t.as_text());
      }
    } else if (key == "actions") {
      ok = v.is_list();
      for (const auto& a : v.as_list()) {
        E2eAction act;
        if (!parse_action(a, &act)) return fail(error, name, "bad action " + a.repr()), std::nullopt;
        c.actions.push_back(act);
      }
    } else if (key == "tmpdir") ok = v.is_text() && v.as_text() == "default", c.default_tmpdir = ok;
    else if (key == "alongside") {
      ok = v.is_list() && v.as_list().size() <= 4;
      for (const auto& e : ok ? v.as_list() : Value::List{}) {
        ok = ok && e.is_number() && e.as_real() >= 0;
        if (ok) c.alongside.push_back(e.as_real());
      }
    }
    else if (key == "timeout") ok = v.is_number() && v.as_real() > 0, c.timeout = v.as_real();
    else if (key == "wire") {
      ok = v.is_map();
      for (const auto& [n, kind] : ok ? v.as_map() : Value::Map{}) {
        int node = -1;
        ok = ok && node_key(n, &node) && kind.is_text() && (kind.as_text() == "wda" || kind.as_text() == "adb");
        if (ok) c.wire[node] = kind.as_text();
      }
    }
    else if (key == "faults") ok = parse_faults(v, &c);
    else if (key == "seed") ok = v.is_int() && v.as_int() >= 0, c.seed = ok ? static_cast<uint64_t>(v.as_int()) : 0;
    else if (key == "expect") {
      if (!v.is_map() || !parse_expect(v, &c.expect, error, name)) {
        if (error && error->empty()) *error = name + ": expect must be a mapping";
        return std::nullopt;
      }
    } else return fail(error, name, "unknown key " + key), std::nullopt;
    if (!ok) return fail(error, name, "key " + key + " has the wrong form"), std::nullopt;
  }
  if (c.scenario.is_none()) return fail(error, name, "a case needs a scenario"), std::nullopt;
  for (const auto& [node, kind] : c.wire)
    if (node >= c.nodes)
      return fail(error, name, "wire names node " + std::to_string(node) + " of " + std::to_string(c.nodes)), std::nullopt;
  std::stable_sort(c.actions.begin(), c.actions.end(),
                   [](const E2eAction& a, const E2eAction& b) { return a.at < b.at; });
  return c;
}

std::optional<E2eCase> parse_case(const std::string& file, std::string* error) {
  std::string text;
  if (!tapforge::read_whole_file(file, &text)) return fail(error, file, "cannot read the case"), std::nullopt;
  std::string dir = std::filesystem::absolute(file).parent_path().string();
  return parse_case_text(text, file, dir, error);
}

std::vector<std::string> log_entries(const std::string& text) {
  std::vector<std::string> entries;
  std::istringstream in(text);
  std::string line;
  auto starts_entry = [](const std::string& l) {
    return l.size() >= 16 && l[0] == '[' && l[3] == '-' && l[6] == ' ' && l[9] == ':' && l[15] == ']';
  };
  while (std::getline(in, line)) {
    if (entries.empty() || starts_entry(line)) entries.push_back(line);
    else entries.back() += "\n" + line;
  }
  return entries;
}

std::optional<double> entry_seconds(const std::string& entry) {
  int mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (entry.size() < 16 || std::sscanf(entry.c_str(), "[%2d-%2d %2d:%2d:%2d]", &mo, &d, &h, &mi, &sec) != 5)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = 100;  // any one year: cases span days, not a new year
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  return static_cast<double>(timegm(&tm));
}

std::vector<std::string> trace_touches(const std::string& trace_text) {
  std::vector<std::string> hits;
  std::istringstream in(trace_text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"touch\"") == std::string::npos || line.find("\"rule\"") == std::string::npos) continue;
    auto v = tapforge::parse_yaml(line, nullptr);
    if (!v || !v->is_map()) continue;
    const Value* kind = v->find("kind");
    const Value* name = v->find("name");
    const Value* target = v->find("target");
    if (kind && kind->as_text() == "touch" && name && target)
      hits.push_back(name->as_text() + ":" + target->as_text());
  }
  return hits;
}

std::vector<std::string> trace_screens(const std::string& trace_text) {
  std::vector<std::string> screens;
  std::istringstream in(trace_text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"screen\"") == std::string::npos) continue;
    auto v = tapforge::parse_yaml(line, nullptr);
    if (!v || !v->is_map()) continue;
    const Value* kind = v->find("kind");
    const Value* name = v->find("name");
    if (kind && kind->as_text() == "screen" && name) screens.push_back(name->as_text());
  }
  return screens;
}

std::map<std::string, int> trace_gifts(const std::string& trace_text) {
  std::map<std::string, int> gifts;
  std::istringstream in(trace_text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"gift\"") == std::string::npos) continue;
    auto v = tapforge::parse_yaml(line, nullptr);
    if (!v || !v->is_map()) continue;
    const Value* kind = v->find("kind");
    const Value* name = v->find("name");
    const Value* action = v->find("action");
    if (kind && kind->as_text() == "gift" && name && action && action->as_text() == "collect")
      ++gifts[name->as_text()];
  }
  return gifts;
}

std::map<std::string, int> trace_kinds(const std::string& trace_text) {
  std::map<std::string, int> kinds;
  std::istringstream in(trace_text);
  std::string line;
  while (std::getline(in, line)) {
    auto v = tapforge::parse_yaml(line, nullptr);
    const Value* kind = v && v->is_map() ? v->find("kind") : nullptr;
    if (kind && kind->is_text()) ++kinds[kind->as_text()];
  }
  return kinds;
}

namespace {

std::string quoted_list(const std::vector<std::string>& l) {
  std::string s;
  for (const auto& e : l) s += (s.empty() ? "" : ", ") + e;
  return "[" + s + "]";
}

std::string path_in_run(const E2eOutcome& out, const std::string& p) {
  if (p.rfind("tmpdir/", 0) == 0) return tapforge::path_join(out.tmpdir, p.substr(7));
  return tapforge::path_join(out.workdir, p);
}

// A regular file in the path's folder whose name matches its last part, a
// pattern of * and ? (the folders are taken as written).
bool some_file_matches(const std::string& pattern) {
  const std::filesystem::path p(pattern);
  const std::string name = p.filename().string();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_regular_file(e) && fnmatch(name.c_str(), it->path().filename().c_str(), 0) == 0) return true;
  }
  return false;
}

// The text of an entry from the first occurrence of `prefix` to the end of that line.
std::optional<std::string> line_from(const std::vector<std::string>& entries, const std::string& prefix) {
  for (const auto& e : entries) {
    size_t at = e.find(prefix);
    if (at == std::string::npos) continue;
    size_t end = e.find('\n', at);
    return e.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return std::nullopt;
}

void judge_health_of(const E2eCase& c, const E2eOutcome& out, const std::map<int, std::vector<std::string>>& entries,
                     std::vector<std::string>* unmet) {
  const E2eHealthFacts facts{entries, out.workdir, out.tmpdir, &out.figures};
  for (auto& line : judge_health(c.expect.health, facts)) unmet->push_back(std::move(line));
}

}  // namespace

std::vector<std::string> judge(const E2eCase& c, const E2eOutcome& out) {
  std::vector<std::string> unmet;
  const E2eExpect& x = c.expect;
  if (x.exit && !out.ended) unmet.push_back("kelvane did not end by itself within the timeout");
  if (x.exit_code && (!out.ended || out.exit_code != *x.exit_code))
    unmet.push_back("exit code " + std::to_string(out.exit_code) + ", expected " + std::to_string(*x.exit_code));

  std::map<int, std::vector<std::string>> entries;
  for (const auto& [node, text] : out.logs) entries[node] = log_entries(text);

  for (const auto& [node, lines] : x.log) {
    const auto& es = entries[node];
    size_t pos = 0;
    for (const auto& want : lines) {
      while (pos < es.size() && es[pos].find(want) == std::string::npos) ++pos;
      if (pos == es.size()) {
        unmet.push_back("node " + std::to_string(node) + " log lacks (in order) \"" + want + "\"");
        break;
      }
      // The next line may sit in the same entry (a banner spans lines).
    }
  }
  for (const auto& [node, lines] : x.not_log)
    for (const auto& bad : lines)
      for (const auto& e : entries[node])
        if (e.find(bad) != std::string::npos) {
          unmet.push_back("node " + std::to_string(node) + " log has \"" + bad + "\": " + e);
          break;
        }
  for (const auto& [node, want] : x.trace) {
    auto it = out.screens.find(node);
    const std::vector<std::string> none;
    const auto& seen = it == out.screens.end() ? none : it->second;
    size_t pos = 0;
    for (const auto& w : want) {
      while (pos < seen.size() && seen[pos] != w) ++pos;
      if (pos == seen.size()) {
        unmet.push_back("node " + std::to_string(node) + " screens lack " + w + " (in order " +
                        quoted_list(want) + "), saw " + quoted_list(seen));
        break;
      }
      ++pos;
    }
  }
  for (const auto& [node, want] : x.touches) {
    auto it = out.touches.find(node);
    const std::vector<std::string> none;
    const auto& seen = it == out.touches.end() ? none : it->second;
    const std::string who = "node " + std::to_string(node);
    size_t pos = 0;
    for (const auto& w : want.hit) {
      while (pos < seen.size() && seen[pos] != w) ++pos;
      if (pos == seen.size()) {
        unmet.push_back(who + " touches lack " + w + " (in order " + quoted_list(want.hit) + ")");
        break;
      }
      ++pos;
    }
    for (const auto& w : want.never)
      if (std::count(seen.begin(), seen.end(), w) > 0) unmet.push_back(who + " touched " + w);
    for (const auto& [w, most] : want.most) {
      const auto n = std::count(seen.begin(), seen.end(), w);
      if (n > most) unmet.push_back(fmt::format("{} touched {} {} times, at most {}", who, w, n, most));
    }
  }
  judge_gestures(x.gestures, out.gestures, &unmet);
  for (const auto& [node, banned] : x.not_screens) {
    auto it = out.screens.find(node);
    if (it == out.screens.end()) continue;
    for (const auto& b : banned)
      if (std::find(it->second.begin(), it->second.end(), b) != it->second.end())
        unmet.push_back("node " + std::to_string(node) + " showed " + b);
  }
  for (const auto& [node, want] : x.gifts) {
    auto it = out.gifts.find(node);
    for (const auto& [gift, n] : want) {
      int got = 0;
      if (it != out.gifts.end() && it->second.count(gift)) got = it->second.at(gift);
      if (got != n)
        unmet.push_back(fmt::format("node {} collected {} {} times, expected {}", node, gift, got, n));
    }
  }
  size_t at = 0;
  for (const auto& want : x.output) {
    size_t found = out.output.find(want, at);
    if (found == std::string::npos) {
      unmet.push_back("console output lacks (in order) \"" + want + "\"");
      break;
    }
    at = found + want.size();
  }
  for (const auto& [node, wants] : x.log_times)
    for (const auto& w : wants) {
      const std::string who = "node " + std::to_string(node) + " \"" + w.text + "\"";
      auto it = std::find_if(entries[node].begin(), entries[node].end(),
                             [&](const std::string& e) { return e.find(w.text) != std::string::npos; });
      if (it == entries[node].end()) {
        unmet.push_back(who + " never logged");
        continue;
      }
      const std::string stamp = it->substr(1, 14);
      if (stamp < w.from || stamp > w.to)
        unmet.push_back(who + " logged at " + stamp + ", expected within [" + w.from + ", " + w.to + "]");
    }
  for (const auto& [node, gaps] : x.log_gap)
    for (const auto& g : gaps) {
      std::optional<double> last;
      for (const auto& e : entries[node]) {
        if (e.find(g.text) == std::string::npos) continue;
        auto t = entry_seconds(e);
        if (t && last && *t - *last < g.min) {
          unmet.push_back(fmt::format("node {} \"{}\" only {} s after the one before: {}", node, g.text,
                                      *t - *last, e));
          break;
        }
        if (t) last = t;
      }
    }
  for (const auto& [node, counts] : x.log_count)
    for (const auto& c : counts) {
      const auto n = std::count_if(entries[node].begin(), entries[node].end(),
                                   [&](const std::string& e) { return e.find(c.text) != std::string::npos; });
      if (n < c.least || n > c.most)
        unmet.push_back(fmt::format("node {} \"{}\" logged {} times, expected {} to {}", node, c.text, n,
                                    c.least, c.most));
    }
  for (const auto& [node, counts] : x.trace_count)
    for (const auto& c : counts) {
      int n = 0;
      if (auto it = out.kinds.find(node); it != out.kinds.end() && it->second.count(c.text)) n = it->second.at(c.text);
      if (n < c.least || n > c.most)
        unmet.push_back(fmt::format("node {} trace holds {} {} entries, expected {} to {}", node, n, c.text,
                                    c.least, c.most));
    }
  // Texts a file must hold, and texts it must not.
  for (const bool held : {true, false})
    for (const auto& [p, texts] : held ? x.contains : x.lacks) {
      std::string text;
      if (!tapforge::read_whole_file(path_in_run(out, p), &text)) {
        unmet.push_back("file missing: " + p);
        continue;
      }
      for (const auto& t : texts)
        if ((text.find(t) != std::string::npos) != held)
          unmet.push_back("file " + p + (held ? " lacks \"" : " holds \"") + t + "\"");
    }
  for (const auto& p : x.present)
    if (!tapforge::file_exists(path_in_run(out, p))) unmet.push_back("file missing: " + p);
  for (const auto& p : x.absent)
    if (tapforge::file_exists(path_in_run(out, p))) unmet.push_back("file present: " + p);
  for (const auto& p : x.exists)
    if (!some_file_matches(path_in_run(out, p))) unmet.push_back("no file matches: " + p);
  for (const auto& prefix : x.same_log) {
    std::optional<std::string> first;
    for (int node = 0; node < c.nodes; ++node) {
      auto line = line_from(entries[node], prefix);
      if (!line) {
        unmet.push_back("node " + std::to_string(node) + " log has no line starting \"" + prefix + "\"");
        continue;
      }
      if (!first) first = line;
      else if (*line != *first)
        unmet.push_back("node " + std::to_string(node) + " says \"" + *line + "\", node 0 \"" + *first + "\"");
    }
  }
  judge_health_of(c, out, entries, &unmet);
  return unmet;
}

}  // namespace kelvane::sim
