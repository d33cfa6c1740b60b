#include "adbd_shell.h"

#include <algorithm>
#include <charconv>

#include "clock.h"

namespace kelvane::sim {

namespace {

const char* const kDirs[] = {"/", "/sdcard", "/sdcard/Download", "/data", "/data/local", "/data/local/tmp",
                             "/storage", "/storage/emulated", "/storage/emulated/0"};

std::string program_name(const std::string& word) {
  size_t slash = word.rfind('/');
  return slash == std::string::npos ? word : word.substr(slash + 1);
}

}  // namespace

std::optional<std::vector<ShellCommand>> split_command_line(const std::string& line, std::string* error) {
  std::vector<ShellCommand> commands(1);
  std::string word;
  bool in_word = false, quoted = false;
  ShellRedirect* pending = nullptr;  // a redirection waiting for its target

  auto end_word = [&]() -> bool {
    if (!in_word) return true;
    if (pending) {
      pending->target = word;
      pending = nullptr;
    } else {
      commands.back().words.push_back(word);
    }
    word.clear();
    in_word = quoted = false;
    return true;
  };
  auto next_command = [&](const std::string& join) -> bool {
    end_word();
    if (pending) {
      *error = "syntax error: a redirection without a target";
      return false;
    }
    if (commands.back().words.empty() && commands.back().redirects.empty()) {
      *error = "syntax error near unexpected '" + join + "'";
      return false;
    }
    commands.push_back(ShellCommand{join, {}, {}});
    return true;
  };

  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      end_word();
    } else if (c == '#' && !in_word) {
      break;
    } else if (c == ';') {
      if (!next_command(";")) return std::nullopt;
    } else if (c == '&' && next == '&') {
      if (!next_command("&&")) return std::nullopt;
      ++i;
    } else if (c == '|' && next == '|') {
      if (!next_command("||")) return std::nullopt;
      ++i;
    } else if (c == '|' || c == '&' || c == '<' || c == '`' || (c == '$' && next == '(')) {
      *error = std::string("'") + c + "' is not supported by this device";
      return std::nullopt;
    } else if (c == '>') {
      int fd = 1;
      if (in_word && !quoted && (word == "1" || word == "2")) {
        fd = word[0] - '0';
        word.clear();
        in_word = false;
      }
      end_word();
      if (pending) {
        *error = "syntax error: a redirection without a target";
        return std::nullopt;
      }
      ShellRedirect r;
      r.fd = fd;
      if (next == '>') {
        r.append = true;
        ++i;
      }
      if (i + 1 < line.size() && line[i + 1] == '&') {
        char n = i + 2 < line.size() ? line[i + 2] : '\0';
        if (n != '1' && n != '2') {
          *error = "syntax error: bad file descriptor after >&";
          return std::nullopt;
        }
        r.target = std::string("&") + n;
        i += 2;
        commands.back().redirects.push_back(r);
      } else {
        commands.back().redirects.push_back(r);
        pending = &commands.back().redirects.back();
      }
    } else if (c == '\'') {
      size_t close = line.find('\'', i + 1);
      if (close == std::string::npos) {
        *error = "unterminated quoted string";
        return std::nullopt;
      }
      word += line.substr(i + 1, close - i - 1);
      in_word = quoted = true;
      i = close;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        if (line[j] == '\\' && j + 1 < line.size() && std::string("\"\\$`").find(line[j + 1]) != std::string::npos) {
          word += line[++j];
        } else if (line[j] == '$' && j + 1 < line.size() && line[j + 1] == '?') {
          word += kLastStatus;
          ++j;
        } else {
          word += line[j];
        }
      }
      if (j >= line.size()) {
        *error = "unterminated quoted string";
        return std::nullopt;
      }
      in_word = quoted = true;
      i = j;
    } else if (c == '\\') {
      if (next) word += next, ++i;
      in_word = true;
    } else if (c == '$' && next == '?') {
      word += kLastStatus;
      in_word = true;
      ++i;
    } else {
      word += c;
      in_word = true;
    }
  }
  end_word();
  if (pending) {
    *error = "syntax error: a redirection without a target";
    return std::nullopt;
  }
  // A trailing ';' leaves an empty command behind: sh ignores it.
  if (commands.size() > 1 && commands.back().words.empty() && commands.back().redirects.empty()) {
    if (commands.back().join != ";") {
      *error = "syntax error: unexpected end of the line";
      return std::nullopt;
    }
    commands.pop_back();
  }
  return commands;
}

DeviceShell::DeviceShell(std::shared_ptr<Simulator> sim) : sim_(std::move(sim)), touchscreen_(sim_) {}

std::string DeviceShell::normal_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<StoredFile> DeviceShell::read_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(store_mu_);
  auto it = files_.find(normal_path(path));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool DeviceShell::is_dir(const std::string& path) {
  std::string p = normal_path(path);
  for (const char* d : kDirs)
    if (p == d) return true;
  std::lock_guard<std::mutex> lock(store_mu_);
  auto it = files_.lower_bound(p + "/");
  return it != files_.end() && it->first.compare(0, p.size() + 1, p + "/") == 0;
}

bool DeviceShell::write_file(const std::string& path, StoredFile file, std::string* error) {
  std::string p = normal_path(path);
  if (p.empty() || p[0] != '/') {
    *error = p + ": not an absolute path";
    return false;
  }
  if (is_dir(p)) {
    *error = p + ": Is a directory";
    return false;
  }
  std::lock_guard<std::mutex> lock(store_mu_);
  size_t old = files_.count(p) ? files_[p].data.size() : 0;
  if (stored_bytes_ - old + file.data.size() > kStoreLimit) {
    *error = p + ": No space left on device";
    return false;
  }
  stored_bytes_ = stored_bytes_ - old + file.data.size();
  files_[p] = std::move(file);
  return true;
}

bool DeviceShell::remove_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(store_mu_);
  auto it = files_.find(normal_path(path));
  if (it == files_.end()) return false;
  stored_bytes_ -= it->second.data.size();
  files_.erase(it);
  return true;
}

std::map<std::string, std::optional<StoredFile>> DeviceShell::list_dir(const std::string& path) {
  std::string p = normal_path(path);
  std::string prefix = p == "/" ? "/" : p + "/";
  std::map<std::string, std::optional<StoredFile>> out;
  for (const char* d : kDirs) {
    std::string dir = d;
    if (dir.size() > prefix.size() && dir.compare(0, prefix.size(), prefix) == 0 &&
        dir.find('/', prefix.size()) == std::string::npos)
      out[dir.substr(prefix.size())] = std::nullopt;
  }
  std::lock_guard<std::mutex> lock(store_mu_);
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    std::string rest = it->first.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos) out[rest] = it->second;
    else out[rest.substr(0, slash)] = std::nullopt;
  }
  return out;
}

ShellResult DeviceShell::run(const std::string& command_line) {
  ShellResult result;
  std::string error;
  auto commands = split_command_line(command_line, &error);
  if (!commands) {
    result.output = "/system/bin/sh: " + error + "\n";
    result.rc = 2;
    return result;
  }
  int rc = 0;
  for (ShellCommand cmd : *commands) {
    if ((cmd.join == "&&" && rc != 0) || (cmd.join == "||" && rc == 0)) continue;
    for (auto& w : cmd.words) {
      for (size_t at; (at = w.find(kLastStatus)) != std::string::npos;) w.replace(at, 1, std::to_string(rc));
    }
    rc = run_command(cmd, &result);
    if (result.unreachable) break;
  }
  result.rc = rc;
  return result;
}

int DeviceShell::run_command(const ShellCommand& cmd, ShellResult* r) {
  int input_rc = 0;
  if (input_redirect(cmd, &input_rc, r)) return input_rc;
  std::string out, err;
  int rc = dispatch(cmd.words, &out, &err, r);
  // Where each descriptor goes: "" the stream, else a path (/dev/null drops).
  std::string to[3] = {"", "", ""};
  bool append[3] = {false, false, false};
  for (const auto& red : cmd.redirects) {
    if (red.target == "&1" || red.target == "&2") {
      int from = red.target[1] - '0';
      to[red.fd] = to[from];
      append[red.fd] = append[from];
    } else {
      to[red.fd] = red.target.empty() ? "/dev/null" : red.target;
      append[red.fd] = red.append;
      // Truncate at once, as sh does, even when nothing is written.
      if (!red.append && to[red.fd] != "/dev/null" && !is_dir(to[red.fd])) {
        std::string why;
        write_file(to[red.fd], {}, &why);
      }
    }
  }
  for (int fd : {1, 2}) {
    std::string& text = fd == 1 ? out : err;
    if (to[fd].empty()) {
      if (r->output.empty()) r->output = std::move(text);  // a frame is megabytes: no copy
      else r->output += text;
    } else if (to[fd] != "/dev/null" && !text.empty()) {
      StoredFile f = append[fd] ? read_file(to[fd]).value_or(StoredFile{}) : StoredFile{};
      f.data += text;
      std::string why;
      if (!write_file(to[fd], std::move(f), &why)) {
        r->output += "/system/bin/sh: can't create " + why + "\n";
        rc = 1;
      }
    }
  }
  return rc;
}

int DeviceShell::dispatch(const Words& w, std::string* out, std::string* err, ShellResult* r) {
  if (w.empty()) return 0;
  std::string name = program_name(w[0]);
  if (name == "echo") {
    size_t first = 1;
    bool newline = true;
    if (w.size() > 1 && w[1] == "-n") newline = false, first = 2;
    for (size_t i = first; i < w.size(); ++i) *out += (i > first ? " " : "") + w[i];
    if (newline) *out += "\n";
    return 0;
  }
  if (name == "true") return 0;
  if (name == "false") return 1;
  if (name == "cat") {
    int rc = 0;
    for (size_t i = 1; i < w.size(); ++i) {
      if (auto f = read_file(w[i])) {
        *out += f->data;
      } else {
        *err += "cat: " + w[i] + (is_dir(w[i]) ? ": Is a directory\n" : ": No such file or directory\n");
        rc = 1;
      }
    }
    return rc;
  }
  if (name == "rm") {
    int rc = 0;
    bool force = false;
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == "-f" || w[i] == "-rf" || w[i] == "-r") {
        force = force || w[i] != "-r";
        continue;
      }
      if (!remove_file(w[i]) && !force) {
        *err += "rm: " + w[i] + ": No such file or directory\n";
        rc = 1;
      }
    }
    return rc;
  }
  if (name == "getprop") {
    const bool phone = sim_->scenario().device.physical;
    const std::map<std::string, std::string> props = {
        {"ro.product.name", "kelvane"},    {"ro.product.model", "sim"},  {"ro.product.device", "sim"},
        {"ro.build.version.sdk", "29"},    {"ro.build.version.release", "10"},
        {"ro.kernel.qemu", phone ? "" : "1"}, {"sys.boot_completed", "1"},
        {"ro.product.cpu.abi", sim_->scenario().device.abi}};
    if (w.size() > 1) {
      auto it = props.find(w[1]);
      *out += (it == props.end() ? (w.size() > 2 ? w[2] : "") : it->second) + "\n";
    } else {
      for (const auto& [k, v] : props) *out += "[" + k + "]: [" + v + "]\n";
    }
    return 0;
  }
  if (name == "tee") return tee(w, err);
  if (name == "screencap") return screencap(w, out, err, r);
  if (name == "input") return input(w, err, r);
  if (name == "pm") return pm(w, out, err, r);
  if (name == "monkey") return monkey(w, out, r);
  if (name == "am") return am(w, err, r);
  if (name == "dumpsys") return dumpsys(w, out, r);
  if (name == "uiautomator") return uiautomator(w, out, err, r);
  if (name == "sendevent" && sim_->scenario().device.sendevent) return sendevent(w, err, r);
  if (name == "getevent") {
    bool listing = false;
    for (size_t i = 1; i < w.size(); ++i)
      if (w[i].size() > 1 && w[i][0] == '-' && w[i].find('p') != std::string::npos) listing = true;
    if (!listing) {
      *err += "getevent: only the listing (-p, -pl) is known here\n";
      return 1;
    }
    *out += touchscreen_.getevent_listing();
    return 0;
  }
  if (name == "sleep") {
    double s = -1;
    auto res = w.size() == 2 ? std::from_chars(w[1].data(), w[1].data() + w[1].size(), s) : std::from_chars_result{};
    if (w.size() != 2 || res.ec != std::errc() || res.ptr != w[1].data() + w[1].size() || !(s >= 0) || s > 3600) {
      *err += "sleep: invalid number\n";
      return 1;
    }
    tapforge::sleep(s);
    return 0;
  }
  if (name == "wm") {
    if (w.size() < 2 || w[1] != "size") {
      *err += "wm: only 'wm size' is known here\n";
      return 1;
    }
    // wm size tells the natural, portrait size; frames come rotated.
    cv::Size s = sim_->resolution();
    *out += "Physical size: " + std::to_string(std::min(s.width, s.height)) + "x" +
            std::to_string(std::max(s.width, s.height)) + "\n";
    return 0;
  }
  if (name == "reboot") {
    if (!sim_->reboot()) {
      r->unreachable = true;
      return 1;
    }
    r->rebooting = true;
    return 0;
  }
  *err += "/system/bin/sh: " + w[0] + ": inaccessible or not found\n";
  return 127;
}

}  // namespace kelvane::sim
