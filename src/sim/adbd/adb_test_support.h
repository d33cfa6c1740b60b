// Shared by the adb tests and the adb benchmark: a free loopback port, a
// private adb server (its own port, HOME and TMPDIR, so a user's server and
// keys are never touched) and the small two-screen game they drive.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "adb/run_program.h"
#include "test_support.h"

namespace kelvane::sim::testing {

// A loopback TCP port that nothing listened on when asked; 0 when none
// could be had.
int free_port();

// An adb server of this process alone, run in the foreground as our child
// and bound to die with us, so that a run killed at its time limit leaves no
// server behind. start() points HOME, TMPDIR and ANDROID_ADB_SERVER_PORT of
// this process at it.
class PrivateAdbServer {
 public:
  PrivateAdbServer() = default;
  PrivateAdbServer(const PrivateAdbServer&) = delete;
  PrivateAdbServer& operator=(const PrivateAdbServer&) = delete;
  ~PrivateAdbServer() { stop(); }

  // False when adb is not installed or no port was free.
  bool start();
  // Ends this server only (it listens on the private port); safe to repeat.
  void stop();

  // The adb command line on this server: `adb -P <port> args...`.
  tapforge::ProgramResult adb(std::vector<std::string> args) const;
  int port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  std::unique_ptr<tapforge::testing::TempDir> home_;
};

// The game: a login screen whose image, touched, leads to the lobby. Put a
// `device:` line before it and `events:` after it as a test needs.
inline constexpr const char kTwoScreenGame[] = R"(
apps:
  com.tencent.tmgp.sgame: {start: 登录}
screens:
  登录:
    app: com.tencent.tmgp.sgame
    show: [{image: tpl1692947242096.png, at: [0, 0]}]
    touch: [{on: tpl1692947242096.png, go: 大厅}]
  大厅:
    app: com.tencent.tmgp.sgame
    show: [{image: tpl1692951432616.png, at: [0.3, -0.2]}]
)";

}  // namespace kelvane::sim::testing
