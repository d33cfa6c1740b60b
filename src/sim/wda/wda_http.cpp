#include "wda_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "clock.h"

namespace kelvane::sim {

namespace {

thread_local socket_t t_socket = INVALID_SOCKET;

// Reads and writes wait this long (milliseconds) before they give up.
constexpr int kWaitMs = 5000;

bool wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0 || addr.sin_family != AF_INET) return;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) ip = text;
  port = ntohs(addr.sin_port);
}

// One connection's socket as the library reads and writes it; writes never
// raise SIGPIPE at a client that hung up.
class ConnectionStream : public httplib::Stream {
 public:
  explicit ConnectionStream(int fd) : fd_(fd) {}
  bool is_readable() const override { return wait_for(fd_, POLLIN, kWaitMs); }
  bool is_writable() const override { return wait_for(fd_, POLLOUT, kWaitMs); }
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      n = ::recv(fd_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(fd_, false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
};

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
  ConnectionStream stream(sock);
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
