#include "emulator.h"

#include <sys/stat.h>

#include <algorithm>

#include "adb/run_program.h"
#include "clock.h"
#include "files.h"
#include "log.h"
#include "settings.h"
#include "value.h"

namespace tapforge {

namespace {

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return outside_text(text, 200);
}

std::optional<Value> parse_json_object(const std::string& json, std::string* error) {
  // JSON is YAML, except that YAML refuses tabs where JSON allows them.
  std::string text = json;
  std::replace(text.begin(), text.end(), '\t', ' ');
  size_t open = text.find('{');
  if (open == std::string::npos) {
    *error = "no JSON object in \"" + one_line(json) + "\"";
    return std::nullopt;
  }
  std::string why;
  auto v = parse_yaml(text.substr(open), &why);
  if (!v || !v->is_map()) {
    *error = "not a JSON object: " + (v ? one_line(json) : why);
    return std::nullopt;
  }
  return v;
}

bool regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<MuMuInfo> parse_mumu_info(const std::string& json, std::string* error) {
  auto v = parse_json_object(json, error);
  if (!v) return std::nullopt;
  const Value* started = v->find("is_android_started");
  if (!started || !(started->is_bool() || started->is_int())) {
    *error = "MuMu info without is_android_started: " + one_line(json);
    return std::nullopt;
  }
  MuMuInfo info;
  info.android_started = started->is_bool() ? started->as_bool() : started->as_int() != 0;
  if (const Value* host = v->find("adb_host_ip"); host && host->is_text()) info.adb_host = host->as_text();
  if (const Value* port = v->find("adb_port")) {
    int64_t p = port->is_int() ? port->as_int() : -1;
    if (port->is_text() && !port->as_text().empty() &&
        port->as_text().find_first_not_of("0123456789") == std::string::npos && port->as_text().size() < 6)
      p = std::stoi(port->as_text());
    if (p > 0 && p < 65536) info.adb_port = static_cast<int>(p);
  }
  return info;
}

MuMuControl::MuMuControl(std::string manager, int instance) : manager_(std::move(manager)), instance_(instance) {}

bool MuMuControl::control(const std::string& action) {
  ProgramResult r = run_program({manager_, "control", "-v", std::to_string(instance_), action}, time_limit_);
  std::string why;
  if (!r.ok()) {
    why = r.error.empty() ? "exit " + std::to_string(r.exit_code) + ": " + one_line(r.output) : r.error;
  } else if (auto v = parse_json_object(r.output, &why); v && v->find("errcode") && v->find("errcode")->as_int(0) != 0) {
    why = "answered " + one_line(r.output);
  } else {
    return true;
  }
  TimeErr("MuMu " + action + " instance " + std::to_string(instance_) + " failed: " + why);
  return false;
}

std::optional<MuMuInfo> MuMuControl::query(std::string* why) {
  ProgramResult r = run_program({manager_, "info", "-v", std::to_string(instance_)}, time_limit_);
  if (!r.ok()) {
    *why = "failed: " + (r.error.empty() ? "exit " + std::to_string(r.exit_code) + ": " + one_line(r.output) : r.error);
    return std::nullopt;
  }
  return parse_mumu_info(r.output, why);
}

std::optional<MuMuInfo> MuMuControl::info() {
  std::string why;
  auto info = query(&why);
  if (!info) TimeErr("MuMu info instance " + std::to_string(instance_) + ": " + why);
  return info;
}

bool MuMuControl::wait_started() {
  double deadline = now() + boot_wait_;
  std::string why;
  for (;;) {
    // Asked every 5 s while Android boots: a failing answer is told once, at the end.
    why.clear();
    auto i = query(&why);
    if (i && i->android_started) {
      if (i->adb_port && i->adb_port != adb_port())
        TimeECHO("MuMu instance " + std::to_string(instance_) + " listens for adb on " + outside_text(i->adb_host) +
                 ":" + std::to_string(i->adb_port));
      return true;
    }
    if (now() >= deadline) break;
    tapforge::sleep(5);
  }
  TimeErr("MuMu instance " + std::to_string(instance_) + " did not start Android within " +
          std::to_string(static_cast<int>(boot_wait_)) + " s" + (why.empty() ? "" : "; info " + why));
  return false;
}

bool MuMuControl::launch() { return control("launch") && wait_started(); }
bool MuMuControl::shutdown() { return control("shutdown"); }
bool MuMuControl::restart() { return control("restart") && wait_started(); }

std::unique_ptr<EmulatorControl> make_emulator_control(int node) {
  if (Settings::MuMudir.empty()) return nullptr;
  std::string manager = path_join(Settings::MuMudir, "MuMuManager.exe");
  if (!regular_file(manager)) return nullptr;
  auto it = Settings::MuMu_Instance.find(node);
  if (it == Settings::MuMu_Instance.end()) {
    TimeErr("MuMuManager.exe found but MuMu_Instance has no entry for node " + std::to_string(node));
    return nullptr;
  }
  const std::string& text = it->second;
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
    TimeErr("MuMu_Instance of node " + std::to_string(node) + " is not an instance number: " + text);
    return nullptr;
  }
  return std::make_unique<MuMuControl>(manager, std::stoi(text));
}

}  // namespace tapforge
