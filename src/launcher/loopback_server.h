// An HTTP server on 127.0.0.1 for pages that only read. It is the library's
// server with what a local page needs and nothing a hostile client could
// lean on: each connection carries one GET or HEAD request with no body,
// read whole within a deadline and a size cap; a request naming a host other
// than this machine's loopback names at this port is refused, so a web page
// that rebinds its own name to 127.0.0.1 gets nothing; and the port is this
// server's alone (a second server on it fails to bind).
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace kelvane {

struct LoopbackLimits {
  double request_seconds = 5;        // to read one request, from its first byte to its end
  size_t request_bytes = 64u << 10;  // request line and headers together
  size_t headers = 100;              // header fields of one request
};

class LoopbackServer : public httplib::Server {
 public:
  explicit LoopbackServer(LoopbackLimits limits = {});

  // Binds 127.0.0.1:port (0: a free one); the port bound, or -1 with the
  // reason in *error.
  int bind_loopback(int port, std::string* error);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Fills `res` and answers true when the request is refused.
  bool refuse(const httplib::Request& req, httplib::Response& res) const;

  LoopbackLimits limits_;
  std::atomic<int> port_{0};
};

}  // namespace kelvane
