#include "adb_test_support.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include "e2e_wire.h"

namespace kelvane::sim::testing {

using tapforge::ProgramResult;
using tapforge::run_program;

int free_port() { return free_loopback_port(); }

bool PrivateAdbServer::start() {
  if (pid_ > 0) return true;
  if (!run_program({"adb", "version"}, 10).ok()) return false;
  port_ = free_port();
  if (port_ == 0) return false;
  home_ = std::make_unique<tapforge::testing::TempDir>();
  setenv("HOME", home_->path().c_str(), 1);
  setenv("TMPDIR", home_->path().c_str(), 1);  // the server's log stays private too
  setenv("ANDROID_ADB_SERVER_PORT", std::to_string(port_).c_str(), 1);
  std::string why;
  pid_ = start_adb_server(port_, home_->path(), &why);
  return pid_ > 0;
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
