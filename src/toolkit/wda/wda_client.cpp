#include "wda_client.h"

#include <httplib.h>

#include <algorithm>

#include <fmt/format.h>

#include "clock.h"

namespace tapforge {

namespace {

void set_limit(httplib::Client& client, double seconds) {
  const auto sec = static_cast<time_t>(seconds);
  const auto usec = static_cast<time_t>((seconds - static_cast<double>(sec)) * 1e6);
  client.set_connection_timeout(sec, usec);
  client.set_read_timeout(sec, usec);
  client.set_write_timeout(sec, usec);
}

}  // namespace

std::optional<WdaReply> WdaClient::call(const std::string& method, const std::string& path, const std::string* body,
                                        size_t max_bytes, double limit, WdaError* error) {
  httplib::Client client(host_, port_);
  set_limit(client, limit);
  client.set_keep_alive(false);
  const double start = real_now();
  const double deadline = start + limit;
  std::string received, stopped;

  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = {{"Accept", "application/json"}};
  if (body) {
    req.body = *body;
    req.headers.emplace("Content-Type", "application/json");
  }
  req.response_handler = [&](const httplib::Response& res) {
    // An announced length past the cap is refused before a byte of it.
    if (res.has_header("Content-Length")) {
      const std::string length = res.get_header_value("Content-Length");
      if (length.size() > 19 || std::strtoull(length.c_str(), nullptr, 10) > max_bytes) {
        stopped = fmt::format("an answer of {} bytes, more than the {} taken", length.substr(0, 20), max_bytes);
        return false;
      }
    }
    return true;
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (received.size() + n > max_bytes) {
      stopped = fmt::format("an answer of more than {} bytes", max_bytes);
      return false;
    }
    // A peer that trickles its answer never lets one read time out.
    if (real_now() > deadline) {
      stopped = fmt::format("no whole answer within {:g} s", limit);
      return false;
    }
    received.append(data, n);
    return true;
  };

  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  const bool sent = client.send(req, res, err);
  const std::string what = method + " " + path + ": ";
  auto fail = [&](WdaError::Kind kind, const std::string& text) -> std::optional<WdaReply> {
    *error = {kind, what + text};
    return std::nullopt;
  };
  if (!stopped.empty()) return fail(stopped.find("within") != std::string::npos ? WdaError::kTimeout : WdaError::kAnswer, stopped);
  if (!sent) {
    if (err == httplib::Error::Connection)
      return fail(WdaError::kConnect, "cannot connect to " + host_ + ":" + std::to_string(port_) +
                                          " (refused: is the agent running, is iproxy forwarding?)");
    if (err == httplib::Error::ConnectionTimeout || real_now() - start >= 0.9 * limit)
      return fail(WdaError::kTimeout, fmt::format("no answer within {:g} s", limit));
    return fail(WdaError::kClosed, "the connection closed before a whole answer (" + httplib::to_string(err) + ")");
  }
  const bool big = received.size() > kWdaJsonBytes;
  if (big && last_big_reply_ && res.status == last_big_status_ && received == last_big_body_) return last_big_reply_;
  std::string why;
  auto reply = parse_reply(res.status, received, &why);
  if (!reply) return fail(WdaError::kAnswer, why);
  if (big) last_big_status_ = res.status, last_big_body_ = std::move(received), last_big_reply_ = reply;
  return reply;
}

std::optional<WdaReply> WdaClient::get(const std::string& path, WdaError* error, size_t max_bytes) {
  return call("GET", path, nullptr, max_bytes, timeout_, error);
}

std::optional<WdaReply> WdaClient::post(const std::string& path, const Json& body, WdaError* error, double extra) {
  const std::string text = json_text(body.is_null() ? Json::object() : body);
  return call("POST", path, &text, kWdaJsonBytes, timeout_ + std::max(0.0, extra), error);
}

std::optional<WdaReply> WdaClient::remove(const std::string& path, WdaError* error) {
  return call("DELETE", path, nullptr, kWdaJsonBytes, timeout_, error);
}

}  // namespace tapforge
