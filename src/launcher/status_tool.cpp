#include "status_tool.h"

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <ostream>

#include "clock.h"
#include "debug_frames.h"
#include "files.h"
#include "live_frame.h"
#include "log.h"
#include "process.h"
#include "settings.h"
#include "status_server.h"

namespace kelvane {

using tapforge::Settings;

namespace {

// Cuts a text to n characters (UTF-8 aware), for one table cell.
std::string cut(const std::string& text, size_t n) {
  size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == n) break;
  }
  return i < text.size() ? text.substr(0, i) + "…" : text;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += (s.empty() ? "" : ", ") + e;
  return s;
}

}  // namespace

std::string age_text(double now, double then) {
  if (then <= 0) return "-";
  const double s = std::max(0.0, now - then);
  if (s < 120) return fmt::format("{:.0f} s", s);
  if (s < 7200) return fmt::format("{:.0f} min", s / 60);
  return fmt::format("{:.1f} h", s / 3600);
}

std::string state_of(const StatusRow& r) {
  if (!r.status) return r.problem.empty() ? "尚无状态" : r.problem;
  if (!r.status->ended.empty()) return "已结束";
  if (!r.alive) return "已停止";
  return r.status->run_status;
}

std::vector<std::string> last_lines(const std::string& tail, int n) {
  std::vector<std::string> lines;
  size_t end = tail.size();
  while (end > 0 && static_cast<int>(lines.size()) < n) {
    size_t begin = tail.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    // A tail cut inside its first line shows no part of it.
    if (begin == 0 && tail.size() >= kLogTailBytes) break;
    std::string line = tail.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(lines.begin(), tapforge::printable(line));
    end = begin == 0 ? 0 : begin - 1;
  }
  return lines;
}

std::vector<StatusRow> status_rows(double now, double stale_seconds) {
  std::vector<StatusRow> rows;
  for (const auto& [node, link] : Settings::LINK_dict) {
    StatusRow r;
    r.node = node;
    r.link = link;
    const std::string file = status_file(node);
    if (tapforge::file_exists(file)) {
      std::string why;
      r.status = read_status(file, &why);
      if (!r.status) r.problem = tapforge::printable(why);
      // A tmpdir given by hand may be shared: a file of another configuration is not this node's.
      const std::string mine = tapforge::absolute_config_path(Settings::config_file);
      if (r.status && !r.status->config.empty() && r.status->config != mine) {
        r.problem = tapforge::printable("尚无状态 (" + file + " 属于另一个配置 " + r.status->config + ")");
        r.status.reset();
      }
    }
    if (r.status) {
      if (r.status->manual_login) r.flags.push_back("需要手动登录");
      r.alive = r.status->pid > 0 && tapforge::process_alive(r.status->pid);
      if (!r.status->ended.empty()) r.flags.push_back("已结束: " + r.status->ended);
      // A killed process writes nothing: the file may still say it plays.
      if (!r.alive) r.flags.push_back(fmt::format("进程已不在 (pid {})", r.status->pid));
      else if (r.status->ended.empty() && now - r.status->updated > stale_seconds) r.flags.push_back("长时间无变化");
      if (!r.status->debug_dir.empty()) {
        const auto frames = tapforge::list_debug_frames(r.status->debug_dir);
        r.frames = static_cast<int>(frames.size());
        const std::string last = std::filesystem::path(r.status->last_debug_frame).filename().string();
        for (const auto& f : frames)
          if (!last.empty() && f.name == last) r.frame = last;
      }
      std::string tail;
      if (!r.status->log_file.empty() && tapforge::read_file_tail(r.status->log_file, kLogTailBytes, &tail))
        r.log_lines = last_lines(tail, kLogLines);
      // The picture is the node's own file: a link in its place is not shown.
      struct stat st {};
      const std::string live = tapforge::live_frame_file(node);
      r.live = lstat(live.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string status_table(const std::vector<StatusRow>& rows, double now) {
  std::string out = fmt::format("{:<4} {:<10} {:<10} {:>6} {:>6}  {:<10} {:<44} {}\n", "node", "状态", "界面",
                                "cycles", "steps", "screenshot", "last request", "flags");
  for (const auto& r : rows) {
    const NodeStatus none;
    const NodeStatus& s = r.status ? *r.status : none;
    const std::string request =
        s.last_sync.empty() ? "-" : cut(tapforge::printable(s.last_sync), 32) + " (" + age_text(now, s.last_sync_at) + ")";
    // The fields are the status file's, which anyone who can write it fills:
    // nothing of them may drive the terminal.
    out += fmt::format("{:<4} {:<10} {:<10} {:>6} {:>6}  {:<10} {:<44} {}\n", r.node,
                       cut(tapforge::printable(state_of(r)), 10), r.status ? tapforge::printable(s.shown.empty() ? s.screen : s.shown) : "-",
                       s.cycles_today, s.jinristep, age_text(now, s.last_screenshot), request,
                       tapforge::printable(joined(r.flags)));
  }
  return out;
}

namespace {

// Serves until SIGINT or SIGTERM. The signals are blocked before the server's
// threads start, so only the waiting thread takes them.
int serve(int port, double stale_seconds, std::ostream& out, std::ostream& err) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stop_signals, &before);
  StatusServer server(stale_seconds);
  std::string error;
  if (!server.start(port, &error)) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    err << error << "\n";
    return 1;
  }
  out << "serving http://127.0.0.1:" << server.port() << "/ (Ctrl-C stops)" << std::endl;
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}

}  // namespace

int status_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app("What every node of a kelvane configuration is doing", "kelvane-status");
  std::string config, html;
  double stale_minutes = kStaleSeconds / 60;
  bool serve_page = false;
  int port = kDefaultStatusPort;
  app.add_option("config", config, "The configuration file the nodes run on")->required();
  app.add_option("--html", html, "Write the status as a page to this file, once");
  app.add_option("--stale", stale_minutes, "Flag a node whose status has not changed for so many minutes")
      ->check(CLI::PositiveNumber)
      ->check(CLI::Validator(
          [](const std::string& text) {
            // NaN passes every comparison: it would flag nothing, ever.
            const double v = std::strtod(text.c_str(), nullptr);
            return std::isfinite(v) ? std::string() : "Value " + text + " is not a finite number";
          },
          "FINITE"));
  app.add_flag("--serve", serve_page, "Serve the page with each node's last debug frame on 127.0.0.1");
  app.add_option("--port", port, "The port to serve on (0: any free port)")->check(CLI::Range(0, 65535));
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err) == 0 ? 0 : 2;
  }
  tapforge::set_log_console(false);
  std::string error;
  if (!Settings::Config(config, &error)) {
    err << error << "\n";
    return 2;
  }
  tapforge::set_log_file("");  // the nodes' logs are theirs
  if (serve_page) return serve(port, stale_minutes * 60, out, err);
  const double now = tapforge::now();
  const auto rows = status_rows(now, stale_minutes * 60);
  if (!html.empty()) {
    if (!tapforge::write_file_atomic(html, status_html(rows, now))) {
      err << "cannot write " << html << "\n";
      return 1;
    }
    out << "wrote " << html << "\n";
    return 0;
  }
  out << status_table(rows, now);
  return 0;
}

}  // namespace kelvane
