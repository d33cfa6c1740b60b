// One connection's socket as the HTTP library reads and writes it, for our
// own servers: reads and writes wait a bounded time for the socket, writes
// never raise SIGPIPE at a client that hung up, and the addresses are read
// from the socket. A server that bounds its requests further derives from it.
#pragma once

#include <httplib.h>

#include <string>

namespace tapforge {

// Waits up to `ms` milliseconds for `events` on `fd`; false on a timeout.
bool wait_for_socket(int fd, short events, int ms);

class SocketStream : public httplib::Stream {
 public:
  // `wait_ms`: how long a read or a write waits for the socket.
  SocketStream(int fd, int wait_ms) : fd_(fd), wait_ms_(wait_ms) {}

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 protected:
  // One recv, tried again when a signal cut it short.
  ssize_t receive(char* ptr, size_t size);

  int fd_;
  int wait_ms_;
};

}  // namespace tapforge
