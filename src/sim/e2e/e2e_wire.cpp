#include "e2e_wire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "adb/adb_connection.h"
#include "adb/run_program.h"
#include "clock.h"
#include "files.h"

namespace kelvane::sim {

int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return bound ? ntohs(a.sin_port) : 0;
}

namespace {

// Forks a child bound to die with this process, its output to `out_fd` (or
// nowhere), the variables set; runs argv. The pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            int out_fd, const std::string& err_file) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(out_fd >= 0 ? out_fd : null, 1);
  int err = err_file.empty() ? null : open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(err >= 0 ? err : null, 2);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    tapforge::real_sleep(0.02);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The lines a server prints at its start ("listening on 127.0.0.1:PORT"),
// read until it has said what is wanted or a real-time limit passes.
std::string read_start(int fd, const std::string& want, double seconds) {
  std::string got;
  const double until = tapforge::real_now() + seconds;
  while (got.find(want) == std::string::npos || got.find('\n', got.find(want)) == std::string::npos) {
    const int left = static_cast<int>((until - tapforge::real_now()) * 1000);
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

int port_after(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return 0;
  return std::atoi(text.c_str() + at + prefix.size());
}

}  // namespace

pid_t start_adb_server(int port, const std::string& home, std::string* error) {
  if (!tapforge::run_program({"adb", "version"}, 10).ok()) {
    *error = "adb is not installed";
    return -1;
  }
  const pid_t pid = spawn({"adb", "-P", std::to_string(port), "nodaemon", "server"},
                          {{"HOME", home}, {"TMPDIR", home}, {"ANDROID_ADB_SERVER_PORT", std::to_string(port)}}, -1, "");
  if (pid < 0) {
    *error = "cannot start the adb server";
    return -1;
  }
  // Ready once it answers; a slow machine gets ten seconds.
  for (int i = 0; i < 200; ++i) {
    tapforge::AdbConnection probe;
    std::string why;
    if (probe.open("127.0.0.1", port, 1, &why)) return pid;
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    tapforge::real_sleep(0.05);
  }
  end(pid);
  *error = "the adb server on port " + std::to_string(port) + " does not answer";
  return -1;
}

WirePeers::WirePeers(std::string tool, std::vector<std::pair<std::string, std::string>> env, std::string workdir,
                     std::string home, int adb_port)
    : tool_(std::move(tool)), workdir_(std::move(workdir)), home_(std::move(home)), env_(std::move(env)),
      adb_port_(adb_port) {}

WirePeers::~WirePeers() { stop(); }

std::optional<std::string> WirePeers::start(const WireDevice& d, std::string* error) {
  const bool wda = d.kind == "wda";
  if (!wda && adb_ < 0) {
    adb_ = start_adb_server(adb_port_, home_, error);
    if (adb_ < 0) return std::nullopt;
    ports_.push_back(adb_port_);
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return *error = "cannot make a pipe", std::nullopt;
  std::vector<std::string> argv = {tool_, "serve", "--scenario", d.scenario, "--port", "0", "--trace", d.trace,
                                   "--board", d.board, "--device", d.device};
  // The stream runs in real time, which no case's replay can follow: off.
  if (wda) argv.insert(argv.end(), {"--wda", "--mjpeg-port", "-1"});
  const pid_t pid = spawn(argv, env_, out[1], tapforge::path_join(workdir_, d.device + ".serve.err"));
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return *error = "cannot start " + tool_, std::nullopt;
  }
  servers_.push_back(pid);
  const std::string said = read_start(out[0], "listening on 127.0.0.1:", 30);
  close(out[0]);
  const int port = port_after(said, "listening on 127.0.0.1:");
  if (port <= 0) {
    std::string err;
    tapforge::read_whole_file(tapforge::path_join(workdir_, d.device + ".serve.err"), &err);
    *error = "the simulated " + std::string(wda ? "WebDriverAgent server" : "adbd") + " of " + d.device +
             " did not start: " + err.substr(0, 400);
    return std::nullopt;
  }
  ports_.push_back(port);
  if (wda) return "iOS:///http://127.0.0.1:" + std::to_string(port);
  return "Android://127.0.0.1:" + std::to_string(adb_port_) + "/127.0.0.1:" + std::to_string(port);
}

void WirePeers::stop() {
  for (pid_t p : servers_) end(p);
  servers_.clear();
  if (adb_ > 0) {
    tapforge::run_program({"adb", "-P", std::to_string(adb_port_), "kill-server"}, 10);
    end(adb_);
    adb_ = -1;
  }
}

}  // namespace kelvane::sim
