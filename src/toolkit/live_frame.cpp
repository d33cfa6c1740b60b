#include "live_frame.h"

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "settings.h"

namespace tapforge {

bool LiveFrame::offer(const cv::Mat& frame) {
  if (interval_ <= 0 || path_.empty() || frame.empty()) return false;
  const double t = now();
  // A failed write waits its interval too: a full disc is not tried at every look.
  if (tried_ && t - tried_at_ < interval_) return false;
  tried_ = true;
  tried_at_ = t;
  cv::Mat small = frame;
  if (frame.cols > kLiveFrameWidth) {
    const int height = std::max(1, frame.rows * kLiveFrameWidth / frame.cols);
    cv::resize(frame, small, cv::Size(kLiveFrameWidth, height), 0, 0, cv::INTER_AREA);
  }
  std::vector<unsigned char> jpeg;
  if (!cv::imencode(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, 70})) {
    TimeErr("实时画面无法编码: " + path_);
    return false;
  }
  if (!write_file_atomic(path_, std::string(jpeg.begin(), jpeg.end()), kPrivateFileMode)) return false;
  written_at_ = t;
  return true;
}

std::string live_frame_file(int node) {
  return path_join(Settings::tmpdir, fmt::format("{}.live.{}.jpg", Settings::prefix, node));
}

}  // namespace tapforge
