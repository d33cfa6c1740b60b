#include "adb_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "adb/adb_connection.h"

namespace kelvane::sim::testing {

using tapforge::ProgramResult;
using tapforge::run_program;

int free_port() {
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

bool PrivateAdbServer::start() {
  if (pid_ > 0) return true;
  if (!run_program({"adb", "version"}, 10).ok()) return false;
  port_ = free_port();
  if (port_ == 0) return false;
  home_ = std::make_unique<tapforge::testing::TempDir>();
  setenv("HOME", home_->path().c_str(), 1);
  setenv("TMPDIR", home_->path().c_str(), 1);  // the server's log stays private too
  setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port_).c_str(), 1);
  std::string p = std::to_string(port_);
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execlp("adb", "adb", "-P", p.c_str(), "nodaemon", "server", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) return false;
  // Ready once it answers; a slow machine gets ten seconds.
  for (int i = 0; i < 200; ++i) {
    tapforge::AdbConnection probe;
    std::string why;
    if (probe.open("127.0.0.1", port_, 1, &why)) break;
    poll(nullptr, 0, 50);
  }
  return true;
}

void PrivateAdbServer::stop() {
  if (pid_ <= 0) return;
  run_program({"adb", "-P", std::to_string(port_), "kill-server"}, 20);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

ProgramResult PrivateAdbServer::adb(std::vector<std::string> args) const {
  args.insert(args.begin(), {"adb", "-P", std::to_string(port_)});
  return run_program(args, 30, 64u << 20);
}

}  // namespace kelvane::sim::testing
