// MjpegStream: the screen as WebDriverAgent's MJPEG server sends it.
//
// The server pushes JPEG frames as a multipart/x-mixed-replace stream on a
// port of its own (9100 by default). A reader thread keeps up with it (a
// stream left unread would pile up on the device) and holds the latest
// frame; fresh_frame() hands out the first frame that began after the call,
// so a frame taken after a touch shows the touch's effect. A stream that
// ends, goes silent past the time limit or breaks its format stays ended;
// callers open a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tapforge {

// No JPEG of a phone's screen comes near this.
constexpr size_t kMjpegPartBytes = 16u << 20;

// Splits a multipart stream into its parts' bodies. The boundary is found as
// it stands in the stream (servers differ on the leading "--"); a part's
// length comes from its Content-Length, else from the next boundary.
class MultipartReader {
 public:
  explicit MultipartReader(std::string boundary, size_t max_part = kMjpegPartBytes)
      : boundary_(std::move(boundary)), max_part_(max_part) {}

  // on_begin runs when a part's headers are read, on_part with its whole
  // body. False, with why(), once the stream breaks the format.
  bool feed(std::string_view data, const std::function<void()>& on_begin,
            const std::function<void(std::string&&)>& on_part);
  const std::string& why() const { return why_; }

 private:
  bool fail(std::string why);

  enum class State { kBoundary, kHeaders, kBody };
  std::string boundary_;
  size_t max_part_;
  std::string buffer_;
  State state_ = State::kBoundary;
  std::optional<size_t> length_;
  std::string why_;
};

// The boundary named by a multipart Content-Type; nothing when it names none.
std::optional<std::string> multipart_boundary(const std::string& content_type);

class MjpegStream {
 public:
  MjpegStream(std::string host, int port, double timeout);
  ~MjpegStream();
  MjpegStream(const MjpegStream&) = delete;
  MjpegStream& operator=(const MjpegStream&) = delete;

  // Starts reading; true once a first frame came within the time limit.
  bool open(std::string* why);
  // The JPEG of the first frame that began after this call, within the time
  // limit; nothing, with the reason, when none came or the stream ended.
  std::optional<std::string> fresh_frame(std::string* why);
  bool ended();
  int port() const { return port_; }

 private:
  struct Shared;
  void read_stream();

  std::string host_;
  int port_;
  double timeout_;
  std::shared_ptr<Shared> shared_;
  std::thread reader_;
};

}  // namespace tapforge
