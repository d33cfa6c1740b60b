// The device commands of DeviceShell that reach the touchscreen: sendevent,
// tee and redirections into /dev/input, and the writer of a stream of events.
#include <charconv>
#include <cstdint>

#include "adbd_shell.h"

namespace kelvane::sim {

namespace {

bool number(const std::string& s, long lo, long hi, long* out) {
  long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool other_input_node(const std::string& path) {
  return path == "/dev/input/event0" || path == "/dev/input/event1";
}

}  // namespace

int DeviceShell::sendevent(const Words& w, std::string* err, ShellResult* r) {
  if (w.size() != 5) {
    *err += "usage: sendevent DEVICE TYPE CODE VALUE\n";
    return 1;
  }
  const DeviceSpec& d = sim_->scenario().device;
  const std::string node = normal_path(w[1]);
  const bool panel = d.touchscreen && node == SimTouchscreen::kNode;
  if (!panel && !other_input_node(node)) {
    *err += "could not open " + w[1] + ", No such file or directory\n";
    return 1;
  }
  if (panel && !d.touch_node_writable) {
    *err += "could not open " + w[1] + ", Permission denied\n";
    return 1;
  }
  long type = 0, code = 0, value = 0;
  if (!number(w[2], 0, 0xffff, &type) || !number(w[3], 0, 0xffff, &code) ||
      !number(w[4], INT32_MIN, INT32_MAX, &value)) {
    *err += "sendevent: invalid event\n";
    return 1;
  }
  if (!sim_->reachable()) {
    r->unreachable = true;
    return 1;
  }
  if (!panel) return 0;  // the keys and the sensor take it and nothing shows
  if (!touchscreen_.take({static_cast<uint16_t>(type), static_cast<uint16_t>(code), static_cast<int32_t>(value)})) {
    r->unreachable = true;
    return 1;
  }
  return 0;
}

bool DeviceShell::input_redirect(const ShellCommand& cmd, int* rc, ShellResult* r) {
  const ShellRedirect* into = nullptr;
  for (const auto& red : cmd.redirects)
    if (normal_path(red.target).rfind("/dev/input/", 0) == 0) into = &red;
  if (!into) return false;
  const DeviceSpec& d = sim_->scenario().device;
  const std::string node = normal_path(into->target);
  if (!d.touchscreen || node != SimTouchscreen::kNode || !d.touch_node_writable) {
    r->output += "/system/bin/sh: can't create " + into->target + ": Permission denied\n";
    *rc = 1;
    return true;
  }
  if (!d.touch_stream) {
    // The node opens, but what cat writes there is refused.
    r->output += "cat: xwrite: Invalid argument\n";
    *rc = 1;
    return true;
  }
  std::string out, err;
  *rc = dispatch(cmd.words, &out, &err, r);
  r->output += err;
  TouchWriter writer(&touchscreen_, false);
  if (!out.empty() && !writer.write(out)) r->unreachable = true;
  return true;
}

int DeviceShell::tee(const Words& w, std::string* err) {
  // A service here reads no input: tee has nothing to copy, and only opens
  // its files as the device would.
  const DeviceSpec& d = sim_->scenario().device;
  int rc = 0;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string path = normal_path(w[i]);
    std::string why;
    if (path.rfind("/dev/input/", 0) != 0) {
      if (write_file(path, {}, &why)) continue;
      *err += "tee: " + w[i] + ": " + why + "\n";
    } else if (!(d.touchscreen && path == SimTouchscreen::kNode) && !other_input_node(path)) {
      *err += "tee: " + w[i] + ": No such file or directory\n";
    } else if (path == SimTouchscreen::kNode && !d.touch_node_writable) {
      *err += "tee: " + w[i] + ": Permission denied\n";
    } else if (path == SimTouchscreen::kNode && !d.touch_stream) {
      // The node opens, but what tee writes there is refused.
      *err += "tee: xwrite: Invalid argument\n";
    } else {
      continue;
    }
    rc = 1;
  }
  return rc;
}

std::shared_ptr<TouchWriter> DeviceShell::touch_writer(const std::string& command_line) {
  std::string error;
  auto commands = split_command_line(command_line, &error);
  if (!commands || commands->size() != 1) return nullptr;
  const ShellCommand& c = commands->front();
  Words words = c.words;
  if (!words.empty() && words[0] == "exec") words.erase(words.begin());
  const bool cat = words == Words{"cat"} && c.redirects.size() == 1 && c.redirects[0].fd == 1 &&
                   !c.redirects[0].append && normal_path(c.redirects[0].target) == SimTouchscreen::kNode;
  const bool tee = words.size() == 2 && words[0] == "tee" && c.redirects.empty() &&
                   normal_path(words[1]) == SimTouchscreen::kNode;
  if (!cat && !tee) return nullptr;
  const DeviceSpec& d = sim_->scenario().device;
  if (!d.touchscreen || !d.touch_node_writable || !d.touch_stream) return nullptr;
  return std::make_shared<TouchWriter>(&touchscreen_, tee);
}

}  // namespace kelvane::sim
