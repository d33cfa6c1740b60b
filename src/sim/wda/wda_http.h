// The HTTP server under both ports of the simulated WebDriverAgent server:
// the library's, bound to 127.0.0.1 alone (no SO_REUSEPORT, so a second
// server cannot share the port), serving on a thread of its own, with a
// handler able to look at the connection it answers on.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace kelvane::sim {

class WdaHttp : public httplib::Server {
 public:
  WdaHttp();
  ~WdaHttp() override;

  // Binds 127.0.0.1:port (0: a free one) and serves; the port bound, or -1
  // with the reason in *error.
  int start(int port, std::string* error);
  // Stops serving and waits for the serving thread.
  void halt();

  // For a handler: the client has hung up on the connection it answers.
  static bool peer_gone();
  // For a handler: ends its connection at once, before any answer.
  static void cut();

 private:
  bool process_and_close_socket(socket_t sock) override;
  std::thread thread_;
};

}  // namespace kelvane::sim
