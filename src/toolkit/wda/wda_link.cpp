#include "wda_link.h"

#include <cctype>
#include <cstdlib>

namespace tapforge {

namespace {

bool plain_host(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
         std::string::npos;
}

bool parse_port(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  int p = std::atoi(text.c_str());
  if (p < 1 || p > 65535) return false;
  *port = p;
  return true;
}

}  // namespace

std::string WdaLink::url() const { return "http://" + host + ":" + std::to_string(port); }

std::string WdaLink::identity() const {
  std::string h;
  for (char c : host) h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (h == "localhost") h = "127.0.0.1";
  return "wda " + h + ":" + std::to_string(port);
}

std::optional<WdaLink> parse_wda_link(const std::string& link, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<WdaLink> {
    if (error) *error = "bad iOS link " + link + ": " + why + " (the form is iOS:///http://HOST:PORT)";
    return std::nullopt;
  };
  const std::string scheme = "iOS:///";
  if (link.compare(0, scheme.size(), scheme) != 0) return fail("it does not begin with iOS:///");
  std::string rest = link.substr(scheme.size());
  if (rest.compare(0, 8, "https://") == 0) return fail("the agent speaks plain http, not https");
  if (rest.compare(0, 7, "http://") != 0) return fail("no http:// address of the agent");
  rest = rest.substr(7);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  WdaLink out;
  size_t colon = rest.rfind(':');
  out.host = rest.substr(0, colon);
  if (!plain_host(out.host)) return fail("the host must be a name or an IPv4 address, with nothing after it");
  if (colon != std::string::npos && !parse_port(rest.substr(colon + 1), &out.port))
    return fail("the port must be a number from 1 to 65535");
  return out;
}

}  // namespace tapforge
