// WebDriverAgent links: where the agent on an iPhone listens.
//
//   iOS:///http://HOST:PORT      the agent's HTTP server (8100 when no port)
//   iOS:///http://127.0.0.1:8100 a USB device forwarded by iproxy
//
// Only plain HTTP to a host name or IPv4 address; no path, user or query,
// since every request is built from the host and port alone.
#pragma once

#include <optional>
#include <string>

namespace tapforge {

constexpr int kWdaDefaultPort = 8100;
constexpr int kWdaDefaultMjpegPort = 9100;
// A device's screenshot may take 20 s.
constexpr double kDefaultWdaTimeout = 30;

struct WdaLink {
  std::string host;
  int port = kWdaDefaultPort;

  std::string url() const;  // "http://HOST:PORT"
  // One name for the loopback host, so that two spellings of one device compare equal.
  std::string identity() const;
};

// Parses an "iOS:" link; nothing, with the reason in *error, when it is not
// of the form above.
std::optional<WdaLink> parse_wda_link(const std::string& link, std::string* error);

}  // namespace tapforge
