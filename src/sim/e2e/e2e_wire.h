// The devices of a case's nodes over the real wire protocols: a node named in
// the case's `wire` gets a `kelvane-sim serve` of its own, as an iPhone behind
// WebDriverAgent or as an adbd behind a private adb server, started once the
// run's clock is set (the servers follow it) and ended after the run.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::sim {

// A loopback TCP port that nothing listened on when asked; 0 when none could be had.
int free_loopback_port();

// An adb server in the foreground on 127.0.0.1:port, a child of this process
// bound to die with it, its HOME and TMPDIR (keys, log) in `home` so that a
// user's server and keys are never touched; answering once the call returns.
// -1 with the reason when adb is missing or does not answer within seconds.
pid_t start_adb_server(int port, const std::string& home, std::string* error);

// One node's device served over a wire protocol.
struct WireDevice {
  std::string kind;      // "wda" or "adb"
  std::string scenario;  // absolute path
  std::string trace, board, device;
};

class WirePeers {
 public:
  // `tool` is the kelvane-sim program; `env` the variables the run's
  // processes get (the clock's among them); logs go to `workdir`.
  WirePeers(std::string tool, std::vector<std::pair<std::string, std::string>> env, std::string workdir,
            std::string home, int adb_port);
  ~WirePeers();
  WirePeers(const WirePeers&) = delete;
  WirePeers& operator=(const WirePeers&) = delete;

  // Serves the device; the link kelvane takes for it, or nothing with the reason.
  std::optional<std::string> start(const WireDevice& d, std::string* error);
  // Ends every server this started (SIGTERM, then SIGKILL).
  void stop();
  // The ports served on: each device's, and the adb server's once it runs.
  const std::vector<int>& ports() const { return ports_; }

 private:
  std::string tool_, workdir_, home_;
  std::vector<std::pair<std::string, std::string>> env_;
  int adb_port_;
  pid_t adb_ = -1;
  std::vector<pid_t> servers_;
  std::vector<int> ports_;
};

}  // namespace kelvane::sim
