// Template matching on one screenshot.
//
// A Screen holds one BGR screenshot and what matching derives from it (the
// grey frame, the frame at each recording resolution, reduced frames), each
// computed on first use and kept for the Screen's life. find_template looks for
// a template first in a window around its recorded position, then over the
// whole frame; it gives nullopt for an absent template or a missing image and
// logs nothing on a miss (missing and unusable images are reported once).
#pragma once

#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include <opencv2/core/mat.hpp>

#include "template.h"

namespace tapforge {

class Screen {
 public:
  // BGR at device resolution; grey or BGRA frames are converted to BGR.
  explicit Screen(cv::Mat bgr);

  const cv::Mat& bgr() const { return bgr_; }
  cv::Size size() const { return bgr_.size(); }
  bool empty() const { return bgr_.empty(); }

  // The grey frame at device resolution.
  const cv::Mat& grey();
  // The frame size at which this screen shows what a screen of the recording
  // size showed at its own: the device frame scaled by the two layout widths,
  // recording over device (a wider screen gives a wider frame, of the
  // recording's height).
  cv::Size size_at_recording(int width, int height) const;
  // The grey frame resized to `s` (the device frame itself when s is its size).
  const cv::Mat& grey_at(cv::Size s);
  // grey_at(s) halved `level` times by averaging 2x2 blocks (an odd last row
  // or column is dropped), so pixel (x, y) covers (x, y) * 2^level onwards.
  const cv::Mat& reduced(cv::Size s, int level);

  // A reduced frame as floats with its integral images (one more row and
  // column than pixels), for searching all of it.
  struct Integrals {
    cv::Mat pixels;  // CV_32F
    cv::Mat sum;     // CV_64F
    cv::Mat sqsum;   // CV_64F
  };
  const Integrals& integrals(cv::Size s, int level);

 private:
  cv::Mat bgr_;
  cv::Mat grey_;
  using Key = std::tuple<int, int, int>;  // width, height, level
  std::map<Key, cv::Mat> scaled_;
  std::map<Key, Integrals> integrals_;
};

struct Match {
  double x = 0, y = 0;  // device pixels of the touched point (target_pos on the 3x3 grid)
  cv::Rect box;         // matched box in device pixels
  double score = 0;     // grey TM_CCOEFF_NORMED score at the template's resolution
  bool full = true;     // scored at full resolution; false: on a reduced frame (a clear miss)
};

// Looks for t on the screen: at its recording resolution, in a window around
// record_pos first (templates without one skip that), then over the whole
// frame. A match needs score >= t.threshold and, with t.rgb, a colour score
// >= t.threshold too. target_pos picks the point: 1 the box's top-left corner,
// 2 the middle of its top edge, ... 5 the centre, ... 9 the bottom-right
// corner; a value outside 1..9 gives the centre.
//
// With `best`, also where t scored best whether found or not: the match when
// found; on a miss the best place scored, at full resolution when it came near
// the threshold, else with the reduced frame's (lower) score. Left empty when
// nothing could be scored (a missing image, a template larger than the screen).
std::optional<Match> find_template(Screen& screen, const Template& t, std::optional<Match>* best = nullptr);

// A template of `list` found on the screen, with its index: the first found
// in its window around the recorded position, else the first found anywhere.
// Every window is tried before any whole-frame search, so a list whose members
// sit where they were recorded costs little more than one search. `best`,
// when given, gets one entry per member as find_template's (a member not
// searched because an earlier one was found keeps what its window scored).
std::optional<std::pair<size_t, Match>> find_any(Screen& screen, const TemplateList& list,
                                                 std::vector<std::optional<Match>>* best = nullptr);

// The touched point of target_pos on a box (x, y, width, height in pixels).
std::pair<double, double> target_point(double x, double y, double width, double height,
                                       int target_pos);

}  // namespace tapforge
