#include "wda_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"
#include "socket_stream.h"

namespace kelvane::sim {

namespace {

thread_local socket_t t_socket = INVALID_SOCKET;

// Reads and writes wait this long (milliseconds) before they give up.
constexpr int kWaitMs = 5000;

}  // namespace

WdaHttp::WdaHttp() {
  set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  set_payload_max_length(size_t{1} << 20);
}

WdaHttp::~WdaHttp() { halt(); }

int WdaHttp::start(int port, std::string* error) {
  int bound = port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
    return -1;
  }
  thread_ = std::thread([this] { listen_after_bind(); });
  // A stop before the loop runs would be lost: wait until it does.
  for (int i = 0; i < 5000 && !is_running(); ++i) tapforge::real_sleep(0.001);
  return bound;
}

void WdaHttp::halt() {
  stop();
  if (thread_.joinable()) thread_.join();
}

bool WdaHttp::process_and_close_socket(socket_t sock) {
  // One request per connection, answered with Connection: close.
  t_socket = sock;
  tapforge::SocketStream stream(sock, kWaitMs);
  bool closed = false;
  const bool ok = process_request(stream, /*close_connection=*/true, closed, nullptr);
  t_socket = INVALID_SOCKET;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

bool WdaHttp::peer_gone() {
  if (t_socket == INVALID_SOCKET) return false;
  pollfd p{t_socket, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char c;
  return (p.revents & POLLIN) && ::recv(t_socket, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void WdaHttp::cut() {
  if (t_socket != INVALID_SOCKET) ::shutdown(t_socket, SHUT_RDWR);
}

}  // namespace kelvane::sim
