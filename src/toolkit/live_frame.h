// The live picture of a node's device: the last frame the node looked at,
// shrunk to a small JPEG beside its status file, so that the status page
// shows what each device shows. Writing is throttled on the toolkit clock
// (at most one file per interval, whatever the number of looks); an
// interval of 0 writes nothing. The file is written whole or not at all and
// is readable by its owner only; a failure is logged and the node goes on.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace tapforge {

// The live picture is this wide at most (its height follows the frame).
constexpr int kLiveFrameWidth = 320;

class LiveFrame {
 public:
  LiveFrame() = default;
  LiveFrame(std::string path, double interval) : path_(std::move(path)), interval_(interval) {}

  // Writes `frame` (BGR) when the interval has passed since the last write
  // (the first one at once); true when it wrote.
  bool offer(const cv::Mat& frame);

  const std::string& path() const { return path_; }
  // When the last write was (toolkit clock), 0: none yet.
  double written_at() const { return written_at_; }

 private:
  std::string path_;
  double interval_ = 0;
  double written_at_ = 0;
  bool tried_ = false;
  double tried_at_ = 0;
};

// The node's live picture under Settings::tmpdir and Settings::prefix:
// "{prefix}.live.{node}.jpg", beside its status file.
std::string live_frame_file(int node);

}  // namespace tapforge
