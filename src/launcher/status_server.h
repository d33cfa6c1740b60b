// The status page served on 127.0.0.1: the page of `kelvane-status --html`
// with each node's live picture and last debug frame, refreshing by itself.
// Read only: it answers GET for "/", "/node/<i>/status.yaml",
// "/node/<i>/live.jpg" and "/node/<i>/frames/<name>",
// where i is a node of the loaded configuration and name one of the frames
// listed in that node's debug folder (the folder its status file names).
// The request's path only ever picks an entry of such a listing; it never
// becomes a path itself. Anything else is answered 404. What reaches the
// routes at all is held by LoopbackServer: loopback names only, one bodiless
// GET or HEAD per connection, read within a deadline.
#pragma once

#include <memory>
#include <string>

namespace kelvane {

struct Reply {
  int status = 404;
  std::string type = "text/plain; charset=utf-8";
  std::string body = "not found\n";
};

// The answer to a GET of `path` (as decoded from the request), judged at `now`.
Reply answer_status_request(const std::string& path, double now, double stale_seconds);

class StatusServer {
 public:
  // A request not read whole within request_seconds is dropped.
  explicit StatusServer(double stale_seconds, double request_seconds = 5);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Listens on 127.0.0.1:port (0: a free port) in a thread of its own;
  // false with the reason when the port cannot be had, also when another
  // server holds it.
  bool start(int port, std::string* error);
  int port() const { return port_; }
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace kelvane
