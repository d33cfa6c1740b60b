// The record of a node's last looks at its screen: the frame they used and,
// for each template looked for on it, where it scored best and whether it
// was found. OxWheel notes every look; a debug frame draws the record.
//
// The record holds the frame as a cv::Mat sharing the look's pixels (no copy).
// A look on another frame starts the record afresh; at most kMaxLooks
// templates are kept per frame, the oldest dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace tapforge {

struct Look {
  std::string name;             // the template's image file
  double threshold = 0;
  bool found = false;
  std::optional<cv::Rect> box;  // where it scored best, device pixels; none: not scored
  double score = 0;             // the best score there
};

class LookRecord {
 public:
  static constexpr size_t kMaxLooks = 32;

  // Notes a look on `frame` (the BGR pixels matched).
  void note(const cv::Mat& frame, Look look);
  // Forgets everything (a device that stopped answering shows nothing).
  void clear();

  const cv::Mat& frame() const { return frame_; }
  const std::vector<Look>& looks() const { return looks_; }
  // Grows with each new frame: equal serials mean the same frame.
  uint64_t serial() const { return serial_; }
  // Grows with every look: equal versions mean nothing was looked at since
  // (looks share a frame while the device keeps it).
  uint64_t version() const { return version_; }

 private:
  cv::Mat frame_;
  std::vector<Look> looks_;
  uint64_t serial_ = 0;
  uint64_t version_ = 0;
};

}  // namespace tapforge
