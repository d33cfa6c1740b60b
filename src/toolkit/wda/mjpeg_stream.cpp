#include "mjpeg_stream.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "clock.h"

namespace tapforge {

namespace {

constexpr size_t kPartHeaderBytes = 8192;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The end of the line starting at `from` (past its line break), or npos.
size_t line_end(const std::string& text, size_t from) {
  size_t nl = text.find('\n', from);
  return nl == std::string::npos ? nl : nl + 1;
}

// The Content-Length of a part's headers, when one is given as a number.
std::optional<size_t> part_length(const std::string& headers) {
  const std::string low = lower(headers);
  size_t at = low.find("content-length:");
  if (at == std::string::npos) return std::nullopt;
  at += 15;
  while (at < low.size() && (low[at] == ' ' || low[at] == '\t')) ++at;
  size_t end = at;
  while (end < low.size() && std::isdigit(static_cast<unsigned char>(low[end]))) ++end;
  if (end == at || end - at > 12) return std::nullopt;
  return static_cast<size_t>(std::stoull(low.substr(at, end - at)));
}

}  // namespace

std::optional<std::string> multipart_boundary(const std::string& content_type) {
  const std::string low = lower(content_type);
  if (low.rfind("multipart/", 0) != 0) return std::nullopt;
  size_t at = low.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  std::string b = content_type.substr(at + 9);
  b = b.substr(0, b.find(';'));
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  while (!b.empty() && (b.back() == ' ' || b.back() == '\t')) b.pop_back();
  if (b.empty() || b.size() > 200) return std::nullopt;
  return b;
}

bool MultipartReader::fail(std::string why) {
  why_ = std::move(why);
  return false;
}

bool MultipartReader::feed(std::string_view data, const std::function<void()>& on_begin,
                           const std::function<void(std::string&&)>& on_part) {
  if (!why_.empty()) return false;
  buffer_.append(data);
  for (;;) {
    if (state_ == State::kBoundary) {
      size_t at = buffer_.find(boundary_);
      if (at == std::string::npos) {
        if (buffer_.size() > max_part_) return fail("no part boundary in " + std::to_string(buffer_.size()) + " bytes");
        return true;
      }
      size_t end = line_end(buffer_, at);
      if (end == std::string::npos) return true;
      // The closing boundary ("--BOUNDARY--") ends the stream's parts.
      if (buffer_.compare(at + boundary_.size(), 2, "--") == 0) return fail("the stream closed its last part");
      buffer_.erase(0, end);
      state_ = State::kHeaders;
    }
    if (state_ == State::kHeaders) {
      size_t blank = std::string::npos, skip = 0;
      for (const char* sep : {"\r\n\r\n", "\n\n"}) {
        size_t at = buffer_.find(sep);
        if (at != std::string::npos && at < blank) blank = at, skip = std::char_traits<char>::length(sep);
      }
      // A part without headers starts with its blank line.
      if (buffer_.rfind("\r\n", 0) == 0) blank = 0, skip = 2;
      if (blank == std::string::npos) {
        if (buffer_.size() > kPartHeaderBytes) return fail("a part's headers run past 8 KiB");
        return true;
      }
      length_ = part_length(buffer_.substr(0, blank));
      if (length_ && *length_ > max_part_) return fail(fmt::format("a part of {} bytes", *length_));
      buffer_.erase(0, blank + skip);
      state_ = State::kBody;
      on_begin();
    }
    if (state_ == State::kBody) {
      size_t size;
      if (length_) {
        if (buffer_.size() < *length_) return true;
        size = *length_;
      } else {
        size_t next = buffer_.find(boundary_);
        if (next == std::string::npos) {
          if (buffer_.size() > max_part_) return fail("a part of more than " + std::to_string(max_part_) + " bytes");
          return true;
        }
        // The body ends before the line that holds the next boundary.
        size_t start = buffer_.rfind('\n', next);
        size = start == std::string::npos ? 0 : start;
        while (size > 0 && (buffer_[size - 1] == '\r' || buffer_[size - 1] == '\n')) --size;
      }
      on_part(buffer_.substr(0, size));
      buffer_.erase(0, size);
      state_ = State::kBoundary;
    }
  }
}

struct MjpegStream::Shared {
  std::mutex mu;
  std::string frame;  // the latest whole frame
  double began = 0;   // real time its part began
  uint64_t count = 0;
  bool ended = false;
  std::string reason;
  std::atomic<bool> stopping{false};
  std::unique_ptr<httplib::Client> client;
};

MjpegStream::MjpegStream(std::string host, int port, double timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout), shared_(std::make_shared<Shared>()) {}

MjpegStream::~MjpegStream() {
  shared_->stopping = true;
  if (shared_->client) shared_->client->stop();
  if (reader_.joinable()) reader_.join();
}

bool MjpegStream::open(std::string* why) {
  if (reader_.joinable()) {
    *why = "the stream was opened before";
    return false;
  }
  shared_->client = std::make_unique<httplib::Client>(host_, port_);
  const auto sec = static_cast<time_t>(timeout_);
  const auto usec = static_cast<time_t>((timeout_ - static_cast<double>(sec)) * 1e6);
  shared_->client->set_connection_timeout(sec, usec);
  shared_->client->set_read_timeout(sec, usec);
  reader_ = std::thread([this] { read_stream(); });
  const double deadline = real_now() + timeout_;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      if (shared_->count > 0) return true;
      if (shared_->ended) {
        *why = shared_->reason;
        return false;
      }
    }
    if (real_now() > deadline) {
      *why = fmt::format("no MJPEG frame within {:g} s", timeout_);
      return false;
    }
    real_sleep(0.002);
  }
}

void MjpegStream::read_stream() {
  Shared& s = *shared_;
  std::optional<MultipartReader> parts;
  std::string reason;
  double began = 0;
  auto on_head = [&](const httplib::Response& res) {
    if (res.status != 200) {
      reason = fmt::format("the MJPEG server answered HTTP {}", res.status);
      return false;
    }
    auto boundary = multipart_boundary(res.get_header_value("Content-Type"));
    if (!boundary) {
      reason = "the MJPEG server's answer is not a multipart stream";
      return false;
    }
    parts.emplace(*boundary);
    return !s.stopping;
  };
  auto on_data = [&](const char* data, size_t n) {
    if (s.stopping) return false;
    bool ok = parts->feed(
        std::string_view(data, n), [&] { began = real_now(); },
        [&](std::string&& jpeg) {
          std::lock_guard<std::mutex> lock(s.mu);
          s.frame = std::move(jpeg);
          s.began = began;
          ++s.count;
        });
    if (!ok) reason = "the MJPEG stream broke: " + parts->why();
    return ok;
  };
  auto result = s.client->Get("/", {{"Accept", "multipart/x-mixed-replace"}}, on_head, on_data);
  std::lock_guard<std::mutex> lock(s.mu);
  s.ended = true;
  if (!reason.empty()) s.reason = reason;
  else if (result.error() == httplib::Error::Connection)
    s.reason = fmt::format("cannot connect to the MJPEG server at {}:{}", host_, port_);
  else if (result.error() == httplib::Error::Read)
    s.reason = fmt::format("the MJPEG stream ended or went silent for {:g} s", timeout_);
  else
    s.reason = "the MJPEG stream ended (" + httplib::to_string(result.error()) + ")";
}

std::optional<std::string> MjpegStream::fresh_frame(std::string* why) {
  const double asked = real_now();
  const double deadline = asked + timeout_;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(shared_->mu);
      if (shared_->count > 0 && shared_->began >= asked) return shared_->frame;
      if (shared_->ended) {
        *why = shared_->reason;
        return std::nullopt;
      }
    }
    if (real_now() > deadline) {
      *why = fmt::format("no new MJPEG frame within {:g} s", timeout_);
      return std::nullopt;
    }
    real_sleep(0.002);
  }
}

bool MjpegStream::ended() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->ended;
}

}  // namespace tapforge
