#include "node_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "clock.h"
#include "files.h"
#include "settings.h"

namespace kelvane {

using tapforge::Value;

namespace {

// Days since the epoch of a "YYYY-MM-DD" that is a real date.
std::optional<std::chrono::sys_days> parse_day(const std::string& day) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  if (day.size() != 10 || std::sscanf(day.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

std::string format_day(std::chrono::sys_days days) {
  const std::chrono::year_month_day ymd(days);
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace

std::string local_day(double t) { return tapforge::format_local(t, "%Y-%m-%d"); }

std::string shift_day(const std::string& day, int days) {
  auto d = parse_day(day);
  return d ? format_day(*d + std::chrono::days(days)) : std::string();
}

void record_day(std::vector<DayCount>* history, const DayCount& today) {
  std::vector<DayCount>& h = *history;
  h.erase(std::remove_if(h.begin(), h.end(),
                         [&](const DayCount& c) { return c.day == today.day || !parse_day(c.day); }),
          h.end());
  if (parse_day(today.day)) h.push_back(today);
  std::sort(h.begin(), h.end(), [](const DayCount& a, const DayCount& b) { return a.day < b.day; });
  if (h.empty()) return;
  // A clock set back leaves later days behind: the newest one bounds the week.
  const std::string first = shift_day(h.back().day, 1 - kHistoryDays);
  h.erase(h.begin(), std::find_if(h.begin(), h.end(), [&](const DayCount& c) { return c.day >= first; }));
}

void DayHistory::resume(const std::vector<DayCount>& earlier) {
  carried_ = earlier;
  days_ = earlier;
}

const std::vector<DayCount>& DayHistory::update(const std::string& day, int battles, int gifts) {
  DayCount c{day, battles, gifts};
  for (const auto& e : carried_) {
    if (e.day != day) continue;
    c.battles += e.battles;
    c.gifts += e.gifts;
  }
  record_day(&days_, c);
  return days_;
}

Value NodeStatus::to_value() const {
  Value v = Value::map();
  v["node"] = node;
  v["config"] = config;
  v["link"] = link;
  v["pid"] = pid;
  v["screen"] = screen;
  v["shown"] = shown;
  v["run_status"] = run_status;
  v["team"] = team;
  v["runstep"] = runstep;
  v["jinristep"] = jinristep;
  v["cycles_today"] = cycles_today;
  v["battles_today"] = battles_today;
  v["gifts_today"] = gifts_today;
  v["mode"] = mode;
  v["difficulty"] = difficulty;
  v["started"] = started;
  v["missing_images"] = missing_images;
  v["images_total"] = images_total;
  v["log_file"] = log_file;
  Value::List days;
  for (const auto& d : history) {
    Value e = Value::map();
    e["day"] = d.day;
    e["battles"] = d.battles;
    e["gifts"] = d.gifts;
    days.push_back(e);
  }
  v["history"] = Value(days);
  v["last_sync"] = last_sync;
  v["last_sync_at"] = last_sync_at;
  v["last_screenshot"] = last_screenshot;
  v["manual_login"] = manual_login;
  v["ended"] = ended;
  v["last_debug_frame"] = last_debug_frame;
  v["debug_dir"] = debug_dir;
  v["updated"] = updated;
  return v;
}

std::optional<NodeStatus> NodeStatus::from_value(const Value& v, std::string* bad) {
  if (!v.is_map()) return std::nullopt;
  NodeStatus s;
  bool ok = true;
  auto refuse = [&](const char* key, const char* why) {
    if (ok && bad) *bad = fmt::format("{}: {}", key, why);
    ok = false;
  };
  auto text = [&](const char* key, std::string* out) {
    const Value* e = v.find(key);
    if (e && e->is_text()) *out = e->as_text();
    else if (e && !e->is_none()) refuse(key, "not a text");
  };
  auto number = [&](const char* key, double* out) {
    const Value* e = v.find(key);
    if (e && e->is_number() && std::isfinite(e->as_real())) *out = e->as_real();
    else if (e && e->is_number()) refuse(key, "not a finite number");
    else if (e && !e->is_none()) refuse(key, "not a number");
  };
  auto whole = [&](const char* key, int* out) {
    double d = *out;
    number(key, &d);
    // Casting a double outside int's range is undefined (it shows as -2147483648).
    if (d >= -2147483648.0 && d < 2147483648.0) *out = static_cast<int>(d);
    else refuse(key, "out of range");
  };
  auto flag = [&](const char* key, bool* out) {
    const Value* e = v.find(key);
    if (e && e->is_bool()) *out = e->as_bool();
    else if (e && !e->is_none()) refuse(key, "not true or false");
  };
  whole("node", &s.node);
  text("config", &s.config);
  text("link", &s.link);
  whole("pid", &s.pid);
  text("screen", &s.screen);
  text("shown", &s.shown);
  text("run_status", &s.run_status);
  flag("team", &s.team);
  whole("runstep", &s.runstep);
  whole("jinristep", &s.jinristep);
  whole("cycles_today", &s.cycles_today);
  whole("battles_today", &s.battles_today);
  whole("gifts_today", &s.gifts_today);
  text("mode", &s.mode);
  text("difficulty", &s.difficulty);
  number("started", &s.started);
  whole("missing_images", &s.missing_images);
  whole("images_total", &s.images_total);
  text("log_file", &s.log_file);
  if (const Value* h = v.find("history"); h && h->is_list()) {
    for (const auto& e : h->as_list()) {
      const Value* day = e.is_map() ? e.find("day") : nullptr;
      const Value* battles = e.is_map() ? e.find("battles") : nullptr;
      const Value* gifts = e.is_map() ? e.find("gifts") : nullptr;
      auto count = [](const Value* c) { return c && c->is_int() && c->as_int() >= 0 && c->as_int() <= 1000000; };
      if (!day || !day->is_text() || !parse_day(day->as_text()) || !count(battles) || !count(gifts)) {
        refuse("history", "an entry is not {day: YYYY-MM-DD, battles: N, gifts: N}");
        break;
      }
      record_day(&s.history, {day->as_text(), static_cast<int>(battles->as_int()), static_cast<int>(gifts->as_int())});
    }
  } else if (h && !h->is_none()) {
    refuse("history", "not a list");
  }
  text("last_sync", &s.last_sync);
  number("last_sync_at", &s.last_sync_at);
  number("last_screenshot", &s.last_screenshot);
  flag("manual_login", &s.manual_login);
  text("ended", &s.ended);
  text("last_debug_frame", &s.last_debug_frame);
  text("debug_dir", &s.debug_dir);
  number("updated", &s.updated);
  if (!ok) return std::nullopt;
  return s;
}

std::string status_file(int node) {
  return tapforge::path_join(tapforge::Settings::tmpdir, fmt::format("{}.status.{}.yaml", tapforge::Settings::prefix, node));
}

bool write_status(const NodeStatus& s) {
  // Only a change is written: a node looks at its screen many times a pass.
  static std::string last_file, last_text;
  NodeStatus unstamped = s;
  unstamped.updated = 0;
  const std::string file = status_file(s.node);
  const std::string text = tapforge::to_yaml(unstamped.to_value());
  if (file == last_file && text == last_text) return true;
  if (!tapforge::write_file_atomic(file, tapforge::to_yaml(s.to_value()), tapforge::kPrivateFileMode)) return false;
  last_file = file;
  last_text = text;
  return true;
}

void note_node_end(int node, int pid, const std::string& how) {
  const std::string file = status_file(node);
  if (!tapforge::file_exists(file)) return;
  auto s = read_status(file, nullptr);
  if (!s || s->pid != pid || !s->ended.empty()) return;
  s->ended = how;
  s->updated = tapforge::now();
  write_status(*s);
}

std::optional<NodeStatus> read_status(const std::string& file, std::string* why) {
  std::string text, error;
  if (!tapforge::read_whole_file(file, &text, &error, kMaxStatusBytes, /*follow_links=*/false)) {
    if (why) *why = error;
    return std::nullopt;
  }
  auto v = tapforge::parse_yaml(text, &error);
  if (!v) {
    if (why) *why = file + ": " + error;
    return std::nullopt;
  }
  std::string bad;
  auto s = NodeStatus::from_value(*v, &bad);
  if (!s && why) *why = file + ": not a node status" + (bad.empty() ? "" : " (" + bad + ")");
  return s;
}

}  // namespace kelvane
