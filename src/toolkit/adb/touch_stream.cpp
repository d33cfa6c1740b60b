#include "touch_stream.h"

#include <poll.h>

#include <algorithm>
#include <cmath>

#include "touch_events.h"

namespace tapforge {

namespace {

// What the device said instead of the echo: its first line (what follows
// may be echoed events). The log makes it printable and cuts it.
std::string complaint(std::string said, const std::string& wrote) {
  // An echo cut short is only the stream's end.
  if (wrote.compare(0, said.size(), said) == 0) return "";
  said.erase(std::min(said.size(), said.find_first_of("\r\n")));
  return said;
}

}  // namespace

bool TouchStream::open(AdbClient& client, const std::string& serial, const std::string& node, double timeout,
                       AdbError* error) {
  close();
  // The node goes into the command: only a plain event node.
  if (!is_event_node(node)) {
    *error = {AdbError::kRefused, "not an input event node"};
    return false;
  }
  auto conn = client.open_service(serial, "exec:tee " + node, timeout, error);
  if (!conn) return false;
  conn->set_deadline(0);  // it stays open for as long as the device does
  conn->set_read_timeout(timeout);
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
  // Whatever came unasked is the device's last word on this stream.
  std::string said;
  char buf[512];
  std::string error;
  const double was = conn_.read_timeout();
  conn_.set_read_timeout(0.05);
  for (long n; said.size() < 400 && (n = conn_.read_some(buf, sizeof buf, &error)) > 0;) said.append(buf, n);
  conn_.set_read_timeout(was);
  close();
  said = complaint(said, "");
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
  if (!conn_.write_all(bytes.data(), bytes.size(), &error)) {
    close();
    *why = "the touch stream broke: " + error;
    return false;
  }
  // The echo: the same bytes, in as many pieces as the device sends them.
  std::string back;
  char buf[4096];
  long n = 1;
  while (back.size() < bytes.size() && (n = conn_.read_some(buf, std::min(sizeof buf, bytes.size() - back.size()),
                                                            &error)) > 0) {
    back.append(buf, static_cast<size_t>(n));
    if (bytes.compare(0, back.size(), back) != 0) break;
  }
  if (back == bytes) return true;
  // A complaint may come in pieces: what else is there at once belongs to it.
  if (n > 0) {
    conn_.set_read_timeout(0.05);
    while (back.size() < 400 && (n = conn_.read_some(buf, sizeof buf, &error)) > 0) back.append(buf, n);
  }
  close();
  const std::string said = complaint(back, bytes);
  if (!said.empty()) *why = "the touch stream ended: " + said;
  else if (n == 0) *why = "the device closed the touch stream";
  else *why = "the device did not give the touch back: " + error;
  return false;
}

}  // namespace tapforge
