// The kelvane-assets commands beyond list, shot and cut: guide walks the
// user's device screen by screen and cuts every missing image at its box;
// check matches the user's images on their screenshots. Each answers the
// command's exit status and prints one line for each thing that failed.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

namespace kelvane {

struct GuideOptions {
  std::string config;
  std::string screen;     // only this screen, its images cut again
  int node = 0;
  std::string out_dir;    // empty: the first figdirs folder
  bool redo = false;      // cut present images again too
  double wait = 0;        // > 0: Enter arms, the screen is shot once it shows, within this many seconds
  std::optional<std::pair<std::string, cv::Point>> nudge;  // move FILE's box by DX, DY screenshot pixels
  std::optional<std::pair<std::string, cv::Rect>> box;     // put FILE's box at X, Y, W, H
};
int guide_command(const GuideOptions& o, std::istream& in, std::ostream& out, std::ostream& err);

struct CheckOptions {
  std::string config;
  std::vector<std::string> shots;  // PNG files
  std::string screen;              // what every shot shows; empty: the file's name says
};
int check_command(const CheckOptions& o, std::ostream& out, std::ostream& err);

}  // namespace kelvane
