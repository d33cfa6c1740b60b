#include "node_status.h"

#include <fmt/format.h>

#include <cmath>

#include "clock.h"
#include "files.h"
#include "settings.h"

namespace kelvane {

using tapforge::Value;

Value NodeStatus::to_value() const {
  Value v = Value::map();
  v["node"] = node;
  v["config"] = config;
  v["link"] = link;
  v["pid"] = pid;
  v["screen"] = screen;
  v["run_status"] = run_status;
  v["team"] = team;
  v["runstep"] = runstep;
  v["jinristep"] = jinristep;
  v["cycles_today"] = cycles_today;
  v["battles_today"] = battles_today;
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
  text("run_status", &s.run_status);
  flag("team", &s.team);
  whole("runstep", &s.runstep);
  whole("jinristep", &s.jinristep);
  whole("cycles_today", &s.cycles_today);
  whole("battles_today", &s.battles_today);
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
