#include "touch_stream.h"

#include <poll.h>

#include <algorithm>
#include <cmath>

#include "touch_events.h"

namespace tapforge {

bool TouchStream::open(AdbClient& client, const std::string& serial, const std::string& node, double timeout,
                       AdbError* error) {
  close();
  // The node goes into the command: only a plain event node.
  if (!is_event_node(node)) {
    *error = {AdbError::kRefused, "not an input event node"};
    return false;
  }
  auto conn = client.open_service(serial, "exec:cat > " + node, timeout, error);
  if (!conn) return false;
  conn->set_deadline(0);  // it stays open for as long as the device does
  conn_ = std::move(*conn);
  return true;
}

bool TouchStream::alive(std::string* why, double wait) {
  if (!conn_.is_open()) {
    *why = "the touch stream is not open";
    return false;
  }
  pollfd p{conn_.fd(), POLLIN, 0};
  int ms = wait > 0 ? static_cast<int>(std::ceil(std::min(wait, 10.0) * 1000)) : 0;
  int ready = poll(&p, 1, ms);
  if (ready == 0) return true;
  // Whatever came is the device's last word on this stream.
  std::string said;
  char buf[512];
  std::string error;
  conn_.set_read_timeout(0.05);
  for (long n; said.size() < 400 && (n = conn_.read_some(buf, sizeof buf, &error)) > 0;) said.append(buf, n);
  close();
  size_t end = said.find_last_not_of(" \r\n\t");
  said = end == std::string::npos ? "" : said.substr(0, end + 1);
  *why = said.empty() ? "the device closed the touch stream" : "the touch stream ended: " + said;
  return false;
}

bool TouchStream::quiet() const {
  if (!conn_.is_open()) return false;
  pollfd p{conn_.fd(), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

bool TouchStream::write(const std::string& bytes, std::string* why) {
  if (!conn_.is_open()) {
    *why = "the touch stream is not open";
    return false;
  }
  std::string error;
  if (conn_.write_all(bytes.data(), bytes.size(), &error)) return true;
  close();
  *why = "the touch stream broke: " + error;
  return false;
}

}  // namespace tapforge
