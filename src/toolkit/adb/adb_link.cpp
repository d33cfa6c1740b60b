#include "adb_link.h"

#include <cstdlib>

namespace tapforge {

namespace {

bool parse_port(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  int p = std::atoi(text.c_str());
  if (p < 1 || p > 65535) return false;
  *port = p;
  return true;
}

// Host names and IPv4 addresses; nothing that could end a request early.
bool plain_host(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
         std::string::npos;
}

bool plain_serial(const std::string& serial) {
  if (serial.empty() || serial.size() > 128) return false;
  return serial.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_:") ==
         std::string::npos;
}

bool split_host_port(const std::string& text, std::string* host, int* port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *host = text.substr(0, colon);
  return plain_host(*host) && parse_port(text.substr(colon + 1), port);
}

bool loopback(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0;
}

}  // namespace

bool AdbLink::local_server() const { return loopback(server_host); }

bool AdbLink::local_emulator() const {
  if (tcp) return loopback(tcp_host);
  return serial.rfind("emulator-", 0) == 0;
}

int default_adb_server_port() {
  int port = 5037;
  if (const char* env = std::getenv("ANDROID_ADB_SERVER_PORT"); env && *env) {
    if (!parse_port(env, &port)) port = 5037;
  }
  return port;
}

std::optional<AdbLink> parse_adb_link(const std::string& link, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<AdbLink> {
    if (error) *error = "bad ADB link " + link + ": " + why;
    return std::nullopt;
  };
  const std::string scheme = "Android://";
  if (link.compare(0, scheme.size(), scheme) != 0) return fail("it does not begin with Android://");
  std::string rest = link.substr(scheme.size());
  // Options after '?' belong to other tools' link forms; this client has none.
  if (size_t q = rest.find('?'); q != std::string::npos) rest.resize(q);
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return fail("no '/' before the device serial");

  AdbLink out;
  out.server_port = default_adb_server_port();
  std::string server = rest.substr(0, slash);
  if (!server.empty() && !split_host_port(server, &out.server_host, &out.server_port))
    return fail("the adb server must be given as HOST:PORT");
  out.serial = rest.substr(slash + 1);
  if (out.serial.empty()) return fail("no device serial");
  if (!plain_serial(out.serial)) return fail("the serial holds characters adb serials never have");
  if (out.serial.find(':') != std::string::npos) {
    if (!split_host_port(out.serial, &out.tcp_host, &out.tcp_port))
      return fail("a serial with ':' must be HOST:PORT");
    out.tcp = true;
  }
  return out;
}

}  // namespace tapforge
