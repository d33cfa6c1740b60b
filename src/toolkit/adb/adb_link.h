// ADB links: which adb server to ask and which device it should reach.
//
//   Android:///SERIAL                      a device of the local server
//   Android:///HOST:PORT                   a TCP device, connected on demand
//   Android://SERVERHOST:SERVERPORT/SERIAL a device of another adb server
//
// The local server listens on ANDROID_ADB_SERVER_PORT, else 5037. A serial is
// checked here, since it travels in requests to the server.
#pragma once

#include <optional>
#include <string>

namespace tapforge {

struct AdbLink {
  std::string server_host = "127.0.0.1";
  int server_port = 5037;
  std::string serial;   // exactly as adb knows the device
  bool tcp = false;     // serial is HOST:PORT, reached by host:connect
  std::string tcp_host;
  int tcp_port = 0;

  // The server is on this machine, so it may be started when absent.
  bool local_server() const;
  // The device is an emulator on this machine (loopback TCP or emulator-N).
  bool local_emulator() const;
};

// The adb server port of this process: ANDROID_ADB_SERVER_PORT, else 5037.
int default_adb_server_port();

// Parses an "Android:" link; nothing, with the reason in *error, when it is
// not one of the forms above.
std::optional<AdbLink> parse_adb_link(const std::string& link, std::string* error);

}  // namespace tapforge
