// AdbClient: requests to one adb server over its socket protocol, without an
// adb process per command.
//
// The server is started with `adb start-server` when nothing listens on a
// local port (never killed: other nodes share it). Failures come back as an
// AdbError naming where it failed, so that callers know whether a command
// reached the device; the client itself never logs except when it starts a
// server.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adb_connection.h"

namespace tapforge {

struct AdbError {
  enum Kind {
    kNone,
    kServer,     // the adb server cannot be reached
    kRefused,    // the server or the device refused (FAIL): nothing ran
    kStream,     // the answer broke off, timed out or was too long
  };
  Kind kind = kNone;
  std::string text;
  // The adb server answered that the device itself is not there (offline,
  // not found): worth one reconnection, and the command never reached it.
  bool transport_gone() const {
    return kind == kRefused && (text.find("offline") != std::string::npos || text.find("not found") != std::string::npos);
  }
};

struct ExecLimits {
  double read_timeout = 10;       // seconds per read
  double deadline = 0;            // seconds for the whole call; 0: read_timeout
  size_t max_bytes = 64u << 20;
  size_t expected_bytes = 0;      // a guess of the answer's size, to size the buffer
};

class AdbClient {
 public:
  AdbClient(std::string host, int port);

  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The adb program used to start the server: a path, or a name in PATH.
  void set_adb_program(std::string program) { adb_program_ = std::move(program); }
  void set_connect_timeout(double seconds) { connect_timeout_ = seconds; }
  // Seconds each read of a host query's answer may wait.
  void set_read_timeout(double seconds) { read_timeout_ = seconds; }

  // A host request answered with OKAY and a length-prefixed body; a
  // read_timeout of 0 takes the client's. Each call, whatever the peer
  // sends, ends within its read timeout (the call's deadline).
  std::optional<std::string> host_query(const std::string& request, AdbError* error, double read_timeout = 0);
  std::optional<std::string> version(AdbError* error);
  // (serial, state) of every device the server knows.
  std::optional<std::vector<std::pair<std::string, std::string>>> devices(AdbError* error);
  // "device", "offline", "unauthorized", ...; nothing when unknown to the server.
  std::optional<std::string> state(const std::string& serial, AdbError* error);
  // host:connect; true only when the server's text says it is connected.
  bool connect_device(const std::string& address, AdbError* error);
  bool disconnect_device(const std::string& address, AdbError* error);
  // Waits (at most `timeout` seconds of real time) until the device is online.
  bool wait_for_device(const std::string& serial, double timeout, AdbError* error);

  // Opens a device service (exec:..., shell:..., sync:); the connection then
  // carries the service's stream, with a deadline of read_timeout from now
  // (set_deadline moves it).
  std::optional<AdbConnection> open_service(const std::string& serial, const std::string& service,
                                            double read_timeout, AdbError* error);
  // Runs exec:COMMAND and returns all it printed.
  std::optional<std::string> exec(const std::string& serial, const std::string& command,
                                  const ExecLimits& limits, AdbError* error);

 private:
  bool open_server(AdbConnection* conn, AdbError* error);
  bool start_server();

  std::string host_;
  int port_;
  std::string adb_program_ = "adb";
  double connect_timeout_ = 3;
  double read_timeout_ = 10;
  double last_start_ = -1e18;
};

}  // namespace tapforge
