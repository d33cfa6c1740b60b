// AdbConnection: one TCP connection to an adb server, with its framing.
//
// Requests are 4 hex digits of length and the payload; answers begin with
// OKAY, or FAIL and a length-prefixed reason. Every read waits at most the
// read timeout, and no read goes past the deadline of the call, so a peer
// that trickles bytes cannot hold a call longer than its deadline (both real
// time: they bound I/O, not a wait of the game). Calls return false with a
// one-line reason in *error; nothing here logs.
#pragma once

#include <cstddef>
#include <string>

namespace tapforge {

class AdbConnection {
 public:
  AdbConnection() = default;
  ~AdbConnection() { close(); }
  AdbConnection(AdbConnection&& o) noexcept;
  AdbConnection& operator=(AdbConnection&& o) noexcept;
  AdbConnection(const AdbConnection&) = delete;
  AdbConnection& operator=(const AdbConnection&) = delete;

  // Connects within `timeout` seconds. *refused tells a port where nothing
  // listens (the server is not running) from other failures.
  bool open(const std::string& host, int port, double timeout, std::string* error, bool* refused = nullptr);
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  void set_read_timeout(double seconds) { read_timeout_ = seconds; }
  double read_timeout() const { return read_timeout_; }
  // Every read after this ends `seconds` from now at the latest; 0 lifts it.
  void set_deadline(double seconds);

  bool write_all(const void* data, size_t size, std::string* error);
  // Sends one request: 4 hex digits of length, then the payload.
  bool send_request(const std::string& payload, std::string* error);
  // Reads OKAY; a FAIL gives its reason in *error. *failed tells a FAIL
  // answer (the server refused) from a broken or silent connection.
  bool read_status(std::string* error, bool* failed = nullptr);
  // Reads 4 hex digits of length and that many bytes.
  bool read_block(std::string* out, std::string* error);
  bool read_exact(size_t n, std::string* out, std::string* error);
  // Reads until the peer closes; false past max_bytes or at a timeout.
  // `expected` sizes the buffer up front (a frame's size, say).
  bool read_to_end(std::string* out, size_t max_bytes, std::string* error, size_t expected = 0);
  // Reads what arrives within the timeout (at least one byte); 0 at the end
  // of the stream, -1 on error or timeout.
  long read_some(char* buf, size_t size, std::string* error);

 private:
  bool wait_readable(std::string* error);

  int fd_ = -1;
  double read_timeout_ = 10;
  double deadline_ = 0;          // monotonic seconds; 0: none
  double deadline_length_ = 0;   // what it was set to, for the message
};

// A 4-hex-digit length, as the framing writes it; false past 0xffff.
bool hex4(size_t n, char out[4]);
bool parse_hex4(const char* text, size_t* n);

}  // namespace tapforge
