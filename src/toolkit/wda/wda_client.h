// WdaClient: one HTTP request to WebDriverAgent and its JSON answer.
//
// Each call opens a connection of its own (the server answers requests one
// at a time anyway), sends JSON and reads the answer within a time limit for
// the whole call and a cap on its size. A call that gets no usable answer (a
// refused or reset connection, silence past the limit, an empty or non-JSON
// body, too many bytes) returns nothing with the reason; an answer with an
// error status is returned as it is, for the caller to judge.
#pragma once

#include <optional>
#include <utility>
#include <string>

#include "wda_answers.h"

namespace tapforge {

// JSON answers are small; a screenshot is a base64 PNG of a few megabytes.
constexpr size_t kWdaJsonBytes = 1u << 20;
constexpr size_t kWdaScreenshotBytes = 64u << 20;

// Why a call got no usable answer.
struct WdaError {
  enum Kind { kNone, kConnect, kTimeout, kClosed, kAnswer };
  Kind kind = kNone;  // kAnswer: the server answered, but nothing usable (empty, not JSON, too large)
  std::string text;
};

class WdaClient {
 public:
  WdaClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

  // Seconds a whole call may take, connecting included.
  void set_timeout(double seconds) { timeout_ = seconds; }
  double timeout() const { return timeout_; }

  std::optional<WdaReply> get(const std::string& path, WdaError* error, size_t max_bytes = kWdaJsonBytes);
  // POST with a JSON body ({} when the route takes none); `extra` seconds are
  // added to the limit (a gesture's call returns once the gesture ended).
  std::optional<WdaReply> post(const std::string& path, const Json& body, WdaError* error, double extra = 0);
  std::optional<WdaReply> remove(const std::string& path, WdaError* error);

 private:
  std::optional<WdaReply> call(const std::string& method, const std::string& path, const std::string* body,
                               size_t max_bytes, double limit, WdaError* error);

  std::string host_;
  int port_;
  double timeout_ = 30;
  // The last answer larger than a JSON answer (a screenshot) and what it
  // read as: an unchanged screen comes again as the same bytes.
  int last_big_status_ = 0;
  std::string last_big_body_;
  std::optional<WdaReply> last_big_reply_;
};

}  // namespace tapforge
