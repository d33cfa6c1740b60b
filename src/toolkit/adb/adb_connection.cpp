#include "adb_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tapforge {

namespace {

int millis(double seconds) {
  if (!(seconds > 0)) return 0;
  double ms = seconds * 1000;
  return ms > 2e9 ? 2000000000 : static_cast<int>(ms) + 1;
}

double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

bool hex4(size_t n, char out[4]) {
  if (n > 0xffff) return false;
  static const char digits[] = "0123456789abcdef";
  for (int i = 3; i >= 0; --i, n >>= 4) out[i] = digits[n & 0xf];
  return true;
}

bool parse_hex4(const char* text, size_t* n) {
  size_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + d;
  }
  *n = v;
  return true;
}

AdbConnection::AdbConnection(AdbConnection&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      read_timeout_(o.read_timeout_),
      deadline_(o.deadline_),
      deadline_length_(o.deadline_length_) {}

AdbConnection& AdbConnection::operator=(AdbConnection&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    read_timeout_ = o.read_timeout_;
    deadline_ = o.deadline_;
    deadline_length_ = o.deadline_length_;
  }
  return *this;
}

void AdbConnection::set_deadline(double seconds) {
  deadline_ = seconds > 0 ? monotonic_now() + seconds : 0;
  deadline_length_ = seconds;
}

void AdbConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool AdbConnection::open(const std::string& host, int port, double timeout, std::string* error, bool* refused) {
  close();
  if (refused) *refused = false;
  std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
    *error = "cannot resolve " + host + ": " + gai_strerror(rc);
    return false;
  }
  std::string last = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = strerror(errno);
      continue;
    }
    int rc = connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready = poll(&p, 1, millis(timeout));
      int err = 0;
      socklen_t len = sizeof err;
      if (ready <= 0) {
        err = ETIMEDOUT;
      } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        err = errno;
      }
      rc = err ? -1 : 0;
      errno = err;
    }
    if (rc == 0) {
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      freeaddrinfo(found);
      return true;
    }
    if (errno == ECONNREFUSED && refused) *refused = true;
    last = errno == ETIMEDOUT ? "no answer within the time limit" : strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  *error = "cannot connect to " + where + ": " + last;
  return false;
}

bool AdbConnection::write_all(const void* data, size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = std::string("write failed: ") + strerror(errno);
      return false;
    }
    p += n;
    size -= n;
  }
  return true;
}

bool AdbConnection::send_request(const std::string& payload, std::string* error) {
  char head[4];
  if (!hex4(payload.size(), head)) {
    *error = "request too long";
    return false;
  }
  std::string frame(head, 4);
  frame += payload;
  return write_all(frame.data(), frame.size(), error);
}

bool AdbConnection::wait_readable(std::string* error) {
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    double wait = read_timeout_;
    bool by_deadline = false;
    if (deadline_ > 0) {
      double left = deadline_ - monotonic_now();
      if (left < wait) wait = left, by_deadline = true;
    }
    int ready = wait > 0 ? poll(&p, 1, millis(wait)) : 0;
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) *error = std::string("poll failed: ") + strerror(errno);
    else if (by_deadline)
      *error = "the answer did not end within " + std::to_string(static_cast<int>(deadline_length_ + 0.5)) + " s";
    else
      *error = "no answer within " + std::to_string(static_cast<int>(read_timeout_ + 0.5)) + " s";
    return false;
  }
}

long AdbConnection::read_some(char* buf, size_t size, std::string* error) {
  if (fd_ < 0) {
    *error = "not connected";
    return -1;
  }
  if (!wait_readable(error)) return -1;
  for (;;) {
    ssize_t n = recv(fd_, buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = std::string("read failed: ") + strerror(errno);
    return n;
  }
}

bool AdbConnection::read_exact(size_t n, std::string* out, std::string* error) {
  out->clear();
  out->resize(n);
  size_t have = 0;
  while (have < n) {
    long got = read_some(out->data() + have, n - have, error);
    if (got == 0) *error = "the connection closed after " + std::to_string(have) + " of " + std::to_string(n) + " bytes";
    if (got <= 0) {
      out->resize(have);
      return false;
    }
    have += got;
  }
  return true;
}

bool AdbConnection::read_status(std::string* error, bool* failed) {
  if (failed) *failed = false;
  std::string word;
  if (!read_exact(4, &word, error)) return false;
  if (word == "OKAY") return true;
  if (word == "FAIL") {
    if (failed) *failed = true;
    std::string reason;
    if (!read_block(&reason, error)) {
      *error = "FAIL without a reason";
      return false;
    }
    *error = reason;
    return false;
  }
  *error = "unexpected answer \"" + word + "\"";
  return false;
}

bool AdbConnection::read_block(std::string* out, std::string* error) {
  std::string head;
  if (!read_exact(4, &head, error)) return false;
  size_t n = 0;
  if (!parse_hex4(head.data(), &n)) {
    *error = "bad length \"" + head + "\"";
    return false;
  }
  return read_exact(n, out, error);
}

bool AdbConnection::read_to_end(std::string* out, size_t max_bytes, std::string* error, size_t expected) {
  // Frames are megabytes: one buffer of the expected size, not one grown by
  // copies (fresh memory is slow to come by on some machines).
  out->clear();
  if (expected) out->reserve(std::min(max_bytes, expected));
  char buf[65536];
  for (;;) {
    long got = read_some(buf, sizeof buf, error);
    if (got == 0) return true;
    if (got < 0) return false;
    if (out->size() + got > max_bytes) {
      *error = "answer longer than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    out->append(buf, got);
  }
}

}  // namespace tapforge
