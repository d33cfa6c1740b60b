// Test support for code that looks at frames: a textured frame whose crops
// are found only where they were cut, and a device that always shows one
// frame and does what it is told. Tests only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "backend.h"

namespace tapforge::testing {

// Smoothed noise: any crop of it is found only where it was cut.
inline cv::Mat texture(cv::Size size, unsigned seed) {
  cv::Mat img(size, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(img, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::GaussianBlur(img, img, cv::Size(0, 0), 2.5);
  cv::normalize(img, img, 0, 255, cv::NORM_MINMAX);
  return img;
}

// A device that always shows one frame (a fresh copy each time, as a real one does).
class FrameBackend : public Backend {
 public:
  explicit FrameBackend(cv::Mat frame, std::string type = "android")
      : frame_(std::move(frame)), type_(std::move(type)) {}
  bool connect() override { return true; }
  bool connected() override { return true; }
  std::optional<cv::Mat> screenshot() override { return frame_.clone(); }
  bool tap(int, int, double) override { return true; }
  bool swipe(int, int, int, int, double) override { return true; }
  bool app_installed(const std::string&) override { return true; }
  bool start_app(const std::string&) override { return true; }
  bool stop_app(const std::string&) override { return true; }
  std::string front_app() override { return ""; }
  bool reboot() override { return false; }
  std::string device_type() const override { return type_; }
  bool physical() const override { return false; }

 private:
  cv::Mat frame_;
  std::string type_;
};

}  // namespace tapforge::testing
