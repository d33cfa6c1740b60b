// A tiny stand-in for the adb server, for unit tests: it listens on a
// loopback port, records every request and answers each one as the test's
// function says, so that bad answers (FAIL, a short block, a stream that
// stops) can be served on purpose.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adb_connection.h"
#include "clock.h"

namespace tapforge::testing {

struct FakeReply {
  enum Mode { kOkay, kFail, kSilent };
  Mode mode = kOkay;
  std::string body;     // host queries: framed with a length; services: raw
  int cut_length = -1;  // host queries: announce this length instead (to cut a block short)
  int trickle_ms = 0;   // when set, the answer goes out one byte per that many milliseconds
};

class FakeAdbServer {
 public:
  using Answer = std::function<FakeReply(const std::string& request)>;

  explicit FakeAdbServer(Answer answer) : answer_(std::move(answer)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeAdbServer() {
    stopping_ = true;
    shutdown(listen_fd_, SHUT_RDWR);
    close(listen_fd_);
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  bool saw(const std::string& prefix) {
    for (const auto& r : requests())
      if (r.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  void serve() {
    while (!stopping_) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      handle(fd);  // one connection at a time is all the client needs
      close(fd);
    }
  }

  bool read_n(int fd, std::string* out, size_t n) {
    out->resize(n);
    size_t have = 0;
    while (have < n) {
      ssize_t got = recv(fd, out->data() + have, n - have, 0);
      if (got <= 0) return false;
      have += got;
    }
    return true;
  }

  void send_all(int fd, const std::string& s) { send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

  static std::string framed(const std::string& body, int announced) {
    char head[5] = {};
    hex4(announced >= 0 ? announced : body.size(), head);
    return std::string(head, 4) + body;
  }

  void handle(int fd) {
    for (;;) {
      std::string head, payload;
      size_t n = 0;
      if (!read_n(fd, &head, 4) || !parse_hex4(head.data(), &n) || !read_n(fd, &payload, n)) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(payload);
      }
      FakeReply r = answer_(payload);
      if (r.mode == FakeReply::kSilent) {
        // Say nothing until the client gives up and closes.
        std::string rest;
        read_n(fd, &rest, 1);
        return;
      }
      if (r.mode == FakeReply::kFail) {
        send_all(fd, "FAIL" + framed(r.body, -1));
        return;
      }
      if (r.trickle_ms > 0) {
        std::string all = "OKAY" + framed(r.body, r.cut_length);
        for (char c : all) {
          if (stopping_ || send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
          tapforge::real_sleep(r.trickle_ms / 1000.0);  // a slow peer: real time, not the program's
        }
        return;
      }
      bool transport = payload.rfind("host:transport", 0) == 0;
      bool host = !transport && payload.find(":wait-for-") == std::string::npos &&
                  (payload.rfind("host:", 0) == 0 || payload.rfind("host-serial:", 0) == 0);
      if (transport) {
        send_all(fd, "OKAY");
        continue;  // the service request follows on the same connection
      }
      send_all(fd, "OKAY" + (host ? framed(r.body, r.cut_length) : r.body));
      return;
    }
  }

  Answer answer_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

}  // namespace tapforge::testing
