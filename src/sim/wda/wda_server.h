// WdaServer: a simulated iOS device behind the HTTP API of WebDriverAgent,
// so that the toolkit's WebDriverAgent client is tested against what a real
// server answers.
//
// It listens on 127.0.0.1 only and answers as the real server does: the
// {"value", "sessionId"} envelope pretty-printed, one session at a time,
// 404 `invalid session id` for a stale id, 404 `unknown command` for a route
// it lacks or one called without the session it needs, and error objects
// with `error`, `message` and `traceback`. Gestures come in points and reach
// the simulator in pixels (points × the scenario's `device.scale`);
// screenshots are base64 PNG of the display as it shows. Apps are the
// scenario's, by bundle id, with the launcher as the home screen
// (com.apple.springboard). A second port streams the screen as MJPEG.
// The scenario's `wda:` events switch the server's faults on and off.
// Each answer closes its connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator.h"

namespace kelvane::sim {

struct WdaServerOptions {
  int port = 0;           // 0: a free port
  int mjpeg_port = 0;     // 0: a free port; -1: no stream
  std::string requests;   // when named, every request is appended there as a JSON line
};

// A request as the server took it.
struct WdaRequest {
  std::string method, path;
  nlohmann::json body;   // {} when there was none or it was no JSON
  int status = 0;        // what it answered (0: the connection was cut)
};

class WdaServer {
 public:
  // nullptr with the reason when a port cannot be had.
  static std::unique_ptr<WdaServer> Start(std::shared_ptr<Simulator> sim, WdaServerOptions options,
                                          std::string* error);
  ~WdaServer();
  WdaServer(const WdaServer&) = delete;
  WdaServer& operator=(const WdaServer&) = delete;

  int port() const;
  int mjpeg_port() const;  // -1 without a stream
  // Every request so far, oldest first.
  std::vector<WdaRequest> requests() const;
  // The current session's id; empty when there is none.
  std::string session_id() const;

  struct Impl;

 private:
  explicit WdaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::sim
