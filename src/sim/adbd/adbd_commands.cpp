// The device commands of DeviceShell that act on the simulator.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "adbd_shell.h"
#include "render.h"

namespace kelvane::sim {

namespace {

bool integer(const std::string& s, int* out) {
  double d = 0;
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, d);
  // input takes decimals too; anything else is refused, never guessed.
  if (s.empty() || s.size() > 12 || r.ec != std::errc() || r.ptr != end || !std::isfinite(d) || d < -1e6 || d > 1e6)
    return false;
  *out = static_cast<int>(std::lround(d));
  return true;
}

void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

int DeviceShell::screencap(const Words& w, std::string* out, std::string* err, ShellResult* r) {
  bool png = false;
  std::string file;
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] == "-p") png = true;
    else if (w[i] == "-d" && i + 1 < w.size()) ++i;
    else if (!w[i].empty() && w[i][0] != '-') file = w[i];
    else {
      *err += "screencap: unknown option " + w[i] + "\n";
      return 1;
    }
  }
  if (!file.empty() && file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0) png = true;
  auto frame = sim_->screenshot();
  if (!frame) {
    r->unreachable = true;
    return 1;
  }
  std::string data;
  if (png) {
    std::vector<uchar> buf;
    cv::imencode(".png", *frame, buf);
    data.assign(buf.begin(), buf.end());
  } else {
    cv::Mat rgba;
    cv::cvtColor(*frame, rgba, cv::COLOR_BGR2RGBA);
    data.reserve(16 + rgba.total() * 4);
    // Width, height, RGBA_8888 and the colour space, as newer devices send.
    put32(&data, rgba.cols);
    put32(&data, rgba.rows);
    put32(&data, 1);
    put32(&data, 0);
    for (int y = 0; y < rgba.rows; ++y) data.append(rgba.ptr<char>(y), rgba.cols * 4);
  }
  if (file.empty()) {
    if (out->empty()) *out = std::move(data);  // megabytes: no copy
    else *out += data;
    return 0;
  }
  std::string why;
  if (!write_file(file, {std::move(data)}, &why)) {
    *err += "screencap: " + why + "\n";
    return 1;
  }
  return 0;
}

int DeviceShell::input(const Words& w, std::string* err, ShellResult* r) {
  size_t at = 1;
  // An input source may come first: input touchscreen tap X Y.
  if (at < w.size() && (w[at] == "touchscreen" || w[at] == "touchpad" || w[at] == "mouse")) ++at;
  std::string verb = at < w.size() ? w[at] : "";
  std::vector<int> n;
  for (size_t i = at + 1; i < w.size(); ++i) {
    int v;
    if (!integer(w[i], &v)) {
      *err += "Error: " + w[i] + " is not a number\n";
      return 1;
    }
    n.push_back(v);
  }
  bool ok;
  if (verb == "tap" && n.size() == 2) {
    ok = sim_->tap(n[0], n[1]);
  } else if (verb == "swipe" && (n.size() == 4 || n.size() == 5)) {
    // Milliseconds, 300 when not given, as Android's input takes them. A
    // swipe that does not move is a held touch.
    const double seconds = (n.size() == 5 ? std::max(0, n[4]) : 300) / 1000.0;
    ok = n[0] == n[2] && n[1] == n[3] ? sim_->tap(n[0], n[1], seconds)
                                      : sim_->swipe(n[0], n[1], n[2], n[3], seconds);
  } else if (verb == "keyevent" || verb == "text") {
    ok = sim_->reachable();
  } else {
    *err += "Error: Unknown command: " + verb + "\n";
    return 1;
  }
  if (!ok) r->unreachable = true;
  return ok ? 0 : 1;
}

int DeviceShell::pm(const Words& w, std::string* out, std::string* err, ShellResult* r) {
  if (!sim_->reachable()) {
    r->unreachable = true;
    return 1;
  }
  if (w.size() == 3 && w[1] == "path") {
    if (!sim_->app_installed(w[2])) return 1;
    *out += "package:/data/app/" + w[2] + "-1/base.apk\n";
    return 0;
  }
  if (w.size() >= 3 && w[1] == "list" && w[2] == "packages") {
    std::string filter;
    for (size_t i = 3; i < w.size(); ++i)
      if (w[i].empty() || w[i][0] != '-') filter = w[i];
    std::vector<std::string> names{kLauncherPackage};
    for (const auto& [pkg, app] : sim_->scenario().apps) names.push_back(pkg);
    std::sort(names.begin(), names.end());
    for (const auto& pkg : names)
      if (pkg.find(filter) != std::string::npos) *out += "package:" + pkg + "\n";
    return 0;
  }
  *err += "Error: unknown pm command\n";
  return 1;
}

int DeviceShell::monkey(const Words& w, std::string* out, ShellResult* r) {
  std::string package;
  for (size_t i = 1; i + 1 < w.size(); ++i)
    if (w[i] == "-p") package = w[i + 1];
  if (!sim_->reachable()) {
    r->unreachable = true;
    return 1;
  }
  if (package.empty() || !sim_->app_installed(package) || !sim_->start_app(package)) {
    *out += "** No activities found to run, monkey aborted.\n";
    return 251;
  }
  *out += "  bash arg: -p\n  bash arg: " + package + "\nEvents injected: 1\n## Network stats: elapsed time=3ms\n";
  return 0;
}

int DeviceShell::am(const Words& w, std::string* err, ShellResult* r) {
  if (w.size() == 3 && w[1] == "force-stop") {
    if (!sim_->reachable()) {
      r->unreachable = true;
      return 1;
    }
    // Stopping an app that is not installed does nothing, as on a device.
    if (sim_->app_installed(w[2])) sim_->stop_app(w[2]);
    return 0;
  }
  *err += "Error: unknown am command\n";
  return 1;
}

int DeviceShell::dumpsys(const Words& w, std::string* out, ShellResult* r) {
  if (w.size() >= 2 && w[1] == "input") {
    if (!sim_->reachable()) {
      r->unreachable = true;
      return 1;
    }
    *out += touchscreen_.dumpsys_input();
    return 0;
  }
  if (w.size() < 2 || w[1] != "window") {
    *out += "Can't find service: " + (w.size() > 1 ? w[1] : std::string()) + "\n";
    return 0;
  }
  auto front = sim_->front_app();
  if (!front) {
    r->unreachable = true;
    return 1;
  }
  *out += "WINDOW MANAGER WINDOWS (dumpsys window windows)\n";
  *out += "  mCurrentFocus=Window{1a2b3c u0 " + *front + "/" + *front + ".MainActivity}\n";
  *out += "  mFocusedApp=ActivityRecord{4d5e6f u0 " + *front + "/.MainActivity t12}\n";
  return 0;
}

int DeviceShell::uiautomator(const Words& w, std::string* out, std::string* err, ShellResult* r) {
  if (w.size() < 2 || w[1] != "dump") {
    *err += "uiautomator: only 'dump' is known here\n";
    return 1;
  }
  std::string file = "/sdcard/window_dump.xml";
  for (size_t i = 2; i < w.size(); ++i)
    if (!w[i].empty() && w[i][0] != '-') file = w[i];
  bool idle = true;
  auto xml = sim_->ui_dump(&idle);
  if (!xml) {
    r->unreachable = true;
    return 1;
  }
  if (!idle) {
    // What a device says when its screen never settles; it writes nothing.
    *out += *xml + "\n";
    return 0;
  }
  std::string why;
  if (!write_file(file, {*xml}, &why)) {
    *err += "ERROR: " + why + "\n";
    return 1;
  }
  // The tool's own spelling.
  *out += "UI hierchary dumped to: " + DeviceShell::normal_path(file) + "\n";
  return 0;
}

}  // namespace kelvane::sim
