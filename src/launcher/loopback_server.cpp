#include "loopback_server.h"

#include "clock.h"
#include "socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kelvane {

namespace {

// A write that cannot go on for this long gives up.
constexpr int kWriteWaitMs = 5000;

// The socket of one connection as the library reads it: every read ends by
// the request's deadline, and no more than `max_read` bytes are ever taken
// from the client (the request has no body, so that is the whole request).
class BoundedStream : public tapforge::SocketStream {
 public:
  BoundedStream(int fd, double deadline, size_t max_read)
      : SocketStream(fd, kWriteWaitMs), deadline_(deadline), max_read_(max_read) {}

  bool is_readable() const override {
    if (pos_ < len_) return true;
    const int ms = ms_left();
    return ms > 0 && got_ < max_read_ && tapforge::wait_for_socket(fd_, POLLIN, ms);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (!is_readable()) return -1;
      const ssize_t n = receive(buf_, std::min(sizeof buf_, max_read_ - got_));
      if (n <= 0) return n;
      got_ += static_cast<size_t>(n);
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  int ms_left() const {
    return static_cast<int>((deadline_ - tapforge::real_now()) * 1000);
  }

  double deadline_;  // real epoch seconds: a network peer lives in real time
  size_t max_read_;
  size_t got_ = 0;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

void refusal(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

LoopbackServer::LoopbackServer(LoopbackLimits limits) : limits_(limits) {
  // The library's own options add SO_REUSEPORT, with which a second server
  // binds the same port and takes half of the requests.
  set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Bodies are refused before they are read; should one ever be read, none is allowed.
  set_payload_max_length(0);
  set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    return refuse(req, res) ? HandlerResponse::Handled : HandlerResponse::Unhandled;
  });
  // A client that waits for "100 Continue" before sending its body hears the refusal instead.
  set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!refuse(req, res)) refusal(res, 413, "a request body is refused");
    return res.status;
  });
}

int LoopbackServer::bind_loopback(int port, std::string* error) {
  const char* host = "127.0.0.1";
  errno = 0;
  const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    if (error) {
      *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
      if (errno == EADDRINUSE) *error += ": the port is in use (another kelvane-status --serve?)";
      else if (errno != 0) *error += std::string(": ") + std::strerror(errno);
    }
    return -1;
  }
  port_ = bound;
  return bound;
}

bool LoopbackServer::refuse(const httplib::Request& req, httplib::Response& res) const {
  // Only the names by which this machine reaches itself, at this port: a page
  // elsewhere whose name now resolves to 127.0.0.1 still sends its own.
  const std::string host = lower(req.get_header_value("Host"));
  const std::string at = ":" + std::to_string(port_.load());
  bool known = false;
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    known = known || host == name + at || (port_ == 80 && host == name);
  }
  if (req.get_header_value_count("Host") != 1 || !known) {
    refusal(res, 421, "this server answers only for http://127.0.0.1" + at + "/");
    return true;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    refusal(res, 405, "only GET and HEAD are answered");
    res.set_header("Allow", "GET, HEAD");
    return true;
  }
  // The body is never read, so never decompressed.
  const std::string length = req.get_header_value("Content-Length");
  if ((!length.empty() && length != "0") || req.has_header("Transfer-Encoding")) {
    refusal(res, 413, "a request body is refused");
    return true;
  }
  if (req.headers.size() > limits_.headers) {
    refusal(res, 431, "more than " + std::to_string(limits_.headers) + " header fields");
    return true;
  }
  return false;
}

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  const double deadline = tapforge::real_now() + limits_.request_seconds;
  BoundedStream stream(sock, deadline, limits_.request_bytes);
  bool closed = false;
  const bool ok = process_request(stream, /*close_connection=*/true, closed, nullptr);
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace kelvane
