#include "looks.h"

namespace tapforge {

void LookRecord::note(const cv::Mat& frame, Look look) {
  // The record keeps the frame alive, so its pixels cannot be reused by
  // another frame: the same data pointer is the same frame.
  if (frame.data != frame_.data || frame.size() != frame_.size()) {
    frame_ = frame;
    looks_.clear();
    ++serial_;
  }
  ++version_;
  if (looks_.size() == kMaxLooks) looks_.erase(looks_.begin());
  looks_.push_back(std::move(look));
}

void LookRecord::clear() {
  frame_ = cv::Mat();
  looks_.clear();
  ++serial_;
  ++version_;
}

}  // namespace tapforge
