#include "meetings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "process.h"
#include "settings.h"

namespace tapforge {

namespace fs = std::filesystem;

namespace {

const double kMeetingPoll = 1.0;

std::string dir() { return Settings::tmpdir.empty() ? default_tmpdir() : Settings::tmpdir; }
std::string in_dir(const std::string& name) { return path_join(dir(), name); }

// Meeting names are the callers' words ("self.myPID", "组队进房间"); only what
// could leave the folder or break a file name is escaped.
std::string encode_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '%' || c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string meet_stem() { return Settings::prefix + ".meet." + meeting_run() + "."; }

std::string arrival_file(const std::string& enc, int round, int node) {
  return in_dir(fmt::format("{}{}.{}.{}.yaml", meet_stem(), enc, round, node));
}

std::string void_file(const std::string& enc, int round) {
  return in_dir(fmt::format("{}{}.{}.void", meet_stem(), enc, round));
}

std::string ended_file(int node) {
  return in_dir(fmt::format("{}.ended.{}.{}", Settings::prefix, meeting_run(), node));
}

// Per meeting name and node: the next round to use and the last round passed.
// Kept for the whole process, since every call under a name is one round.
struct RoundState {
  int next = 0;
  int passed = -1;
};
using StateKey = std::tuple<std::string, std::string, std::string, int, std::string>;

std::map<StateKey, RoundState>& states() {
  static std::map<StateKey, RoundState> s;
  return s;
}

struct Meeting {
  bool met = false;
  std::vector<std::optional<Value>> values;  // by node; empty for a node that did not come
};

std::optional<std::string> giveup_reason(const std::string& enc, int round,
                                         const std::vector<std::string>& giveup_files,
                                         const std::vector<std::optional<Value>>& values) {
  if (stopnow()) return "stop file " + stopfile();
  for (const auto& f : giveup_files)
    if (!f.empty() && file_exists(f)) return "found " + f;
  if (file_exists(void_file(enc, round))) return std::string("another node gave this round up");
  for (size_t n = 0; n < values.size(); ++n)
    if (!values[n] && file_exists(ended_file(static_cast<int>(n))))
      return fmt::format("node {} has ended", n);
  return std::nullopt;
}

Meeting meet(int mynode, int totalnode, const std::string& name, const Value& var,
             const std::vector<std::string>& giveup_files, double poll, const char* what) {
  Meeting m;
  if (totalnode <= 1 || mynode < 0 || mynode >= totalnode) {
    m.met = true;
    m.values = {var};
    return m;
  }
  poll = std::max(poll, 0.01);  // never spin
  const std::string enc = encode_name(name);
  RoundState& st = states()[{dir(), Settings::prefix, meeting_run(), mynode, name}];
  int round = st.next;
  while (file_exists(void_file(enc, round))) ++round;
  st.next = round + 1;

  m.values.assign(totalnode, std::nullopt);
  if (!write_file_atomic(arrival_file(enc, round, mynode), to_yaml(var))) {
    TimeErr(fmt::format("{} {}: cannot announce node {}, not meeting", what, name, mynode));
    touchfile(void_file(enc, round), "no arrival");
    return m;
  }
  m.values[mynode] = var;
  for (;;) {
    bool all = true;
    for (int n = 0; n < totalnode; ++n) {
      if (m.values[n]) continue;
      std::string content;
      if (!read_whole_file(arrival_file(enc, round, n), &content)) {
        all = false;
        continue;
      }
      std::string error;
      auto v = parse_yaml(content, &error);
      if (!v) {
        TimeErr(fmt::format("{} {}: the value of node {} does not read ({}), taken as none", what, name, n,
                            error));
        v = Value();
      }
      m.values[n] = std::move(*v);
    }
    if (all) break;
    if (auto why = giveup_reason(enc, round, giveup_files, m.values)) {
      if (!file_exists(void_file(enc, round))) touchfile(void_file(enc, round), *why);
      TimeECHO(fmt::format("{} {}: given up at round {} ({})", what, name, round, *why));
      return m;
    }
    tapforge::sleep(poll);
  }
  // Everyone has come to this round, so everyone has left the earlier ones.
  for (int r = std::max(st.passed, 0); r < round; ++r) {
    removefile(arrival_file(enc, r, mynode));
    removefile(void_file(enc, r));
  }
  st.passed = round;
  m.met = true;
  return m;
}

// The parts of a meeting file name of this run: name (encoded) and round.
bool parse_meeting_file(const std::string& file, const std::string& stem, std::string* enc, int* round) {
  if (file.compare(0, stem.size(), stem) != 0) return false;
  std::string rest = file.substr(stem.size());
  auto strip = [&](const std::string& tail) {
    if (rest.size() <= tail.size() || rest.compare(rest.size() - tail.size(), tail.size(), tail) != 0)
      return false;
    rest.resize(rest.size() - tail.size());
    return true;
  };
  auto last_number = [&](int* out) {
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot + 1 == rest.size()) return false;
    std::string digits = rest.substr(dot + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return false;
    *out = std::stoi(digits);
    rest.resize(dot);
    return true;
  };
  int node = 0;
  if (strip(".void")) {
    if (!last_number(round)) return false;
  } else if (strip(".yaml")) {
    if (!last_number(&node) || !last_number(round)) return false;
  } else {
    return false;
  }
  *enc = rest;
  return !rest.empty();
}

// A run tag starts with its task manager's process id; while that process
// runs, the run's nodes may be meeting (a newer run took over only some nodes).
bool run_still_going(const std::string& tag) {
  size_t digits = tag.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string::npos || tag[digits] != '-' || digits > 9) return false;
  return process_alive(std::stoi(tag.substr(0, digits)));
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace

std::string meeting_run() {
  const char* v = std::getenv("TAPFORGE_RUN");
  if (!v || !*v) return "0";
  std::string tag(v);
  bool plain = tag.size() <= 64 && std::all_of(tag.begin(), tag.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
  if (!plain) {
    static bool told = false;
    if (!told) TimeErr("TAPFORGE_RUN is not a plain word; meeting without a run tag");
    told = true;
    return "0";
  }
  return tag;
}

std::string 辅助同步文件() { return in_dir(Settings::prefix + ".辅助同步文件.txt"); }

std::string 独立同步文件(int node) {
  if (node < 0) node = Settings::mynode;
  return in_dir(fmt::format("{}.独立同步文件.{}.txt", Settings::prefix, node));
}

bool touch同步文件(const std::string& file, const std::string& content) {
  return touchfile(file.empty() ? 辅助同步文件() : file, content);
}

bool 存在同步文件(const std::string& file, int node) {
  if (!file.empty()) return file_exists(file);
  return file_exists(辅助同步文件()) || file_exists(独立同步文件(node));
}

bool 必须同步等待成功(int mynode, int totalnode, const std::string& 同步文件, const std::string& 不再同步,
                     double sleeptime) {
  const std::string file = 同步文件.empty() ? 辅助同步文件() : 同步文件;
  if (totalnode <= 1) {
    removefile(file);
    return true;
  }
  std::vector<std::string> giveup;
  if (!不再同步.empty()) giveup.push_back(不再同步);
  const std::string name = "sync." + fs::path(file).filename().string();
  if (!meet(mynode, totalnode, name + ".come", Value(), giveup, sleeptime, "必须同步等待成功").met) return false;
  removefile(file);
  // Nobody leaves before every node has removed the request: a node that went
  // on at once could raise a new one, which a slower node would then remove.
  // Everyone is on the way here, so this needs no long pause between looks.
  meet(mynode, totalnode, name + ".leave", Value(), giveup, std::min(sleeptime, 1.0), "必须同步等待成功");
  return true;
}

bool barriernode(int mynode, int totalnode, const std::string& name, const std::vector<std::string>& giveup_files) {
  return meet(mynode, totalnode, name, Value(), giveup_files, kMeetingPoll, "barriernode").met;
}

Value bcastvar(int mynode, int totalnode, const Value& var, const std::string& name,
               const std::vector<std::string>& giveup_files) {
  Meeting m = meet(mynode, totalnode, name, var, giveup_files, kMeetingPoll, "bcastvar");
  return m.met ? *m.values[0] : var;
}

Value::List gathervar(int mynode, int totalnode, const Value& var, const std::string& name,
                      const std::vector<std::string>& giveup_files) {
  Meeting m = meet(mynode, totalnode, name, var, giveup_files, kMeetingPoll, "gathervar");
  Value::List out;
  for (const auto& v : m.values) out.push_back(v ? *v : var);
  return out;
}

std::string stopfile() { return in_dir(Settings::prefix + ".stopfile.txt"); }
bool touchstopfile(const std::string& content) { return touchfile(stopfile(), content); }
bool stopnow() { return file_exists(stopfile()); }

bool mark_node_ended(int node, const std::string& why) {
  std::string before;
  if (read_whole_file(ended_file(node), &before) && !before.empty()) return true;
  if (file_exists(ended_file(node)) && why.empty()) return true;
  return touchfile(ended_file(node), why);
}

std::optional<std::string> node_ended(int node) {
  std::string why;
  if (!read_whole_file(ended_file(node), &why)) return std::nullopt;
  return why;
}

void init_clean() {
  removefile(stopfile());
  removefile(辅助同步文件());
  removefiles_in(dir(), Settings::prefix + ".独立同步文件.", "", ".txt");
  const std::string run = meeting_run();
  for (const char* kind : {".meet.", ".ended."}) {
    const std::string stem = Settings::prefix + kind;
    for (const auto& file : names_in(dir())) {
      if (file.compare(0, stem.size(), stem) != 0) continue;
      std::string tag = file.substr(stem.size(), file.find('.', stem.size()) - stem.size());
      // Untagged files cannot be told apart by run: they are always leftovers.
      if (tag == "0" || (tag != run && !run_still_going(tag))) removefile(in_dir(file));
    }
  }
}

void clean文件() {
  const std::string d = dir(), run = meeting_run();
  // A round below one that some node of this process passed is done with by all.
  std::map<std::string, int> bound;
  for (const auto& [key, st] : states()) {
    if (std::get<0>(key) != d || std::get<1>(key) != Settings::prefix || std::get<2>(key) != run) continue;
    int& b = bound[encode_name(std::get<4>(key))];
    b = std::max(b, st.passed);
  }
  const std::string stem = meet_stem();
  for (const auto& file : names_in(d)) {
    std::string enc;
    int round = 0;
    if (!parse_meeting_file(file, stem, &enc, &round)) continue;
    auto it = bound.find(enc);
    if (it != bound.end() && round < it->second) removefile(in_dir(file));
  }
}

}  // namespace tapforge
