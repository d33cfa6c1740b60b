// Normalised correlation for the matcher: templates reduced by halves,
// TM_CCOEFF_NORMED score maps over float images with integral images, the
// peaks of a map, and the colour check of a matched patch. Pure functions of
// their inputs; nothing is cached or logged here.
#pragma once

#include <vector>

#include <opencv2/core/mat.hpp>

namespace tapforge::scoring {

// Box average of 2x2 blocks; an odd last row or column is dropped.
cv::Mat halve(const cv::Mat& src);

// A grey template at one level (halved `level` times), zero-mean, with its norm.
struct Pattern {
  int level = 0;
  cv::Mat values;  // CV_32F
  double norm = 0;
  double stddev = 0;
  cv::Size size() const { return values.size(); }
};

Pattern make_pattern(const cv::Mat& grey8, int level);

// TM_CCOEFF_NORMED of p at each top-left position in `positions` of a float
// image with its integrals (sum and sqsum, CV_64F). A window with almost no
// spread scores 0.
cv::Mat score_map(const cv::Mat& px, const cv::Mat& sum, const cv::Mat& sqsum, cv::Rect positions,
                  const Pattern& p);

struct Candidate {
  cv::Point at;  // top-left at the level it was scored on
  double score = 0;
};

// The best `count` peaks of a score map (modified) at least `floor`.
std::vector<Candidate> peaks(cv::Mat map, cv::Point origin, cv::Size pattern, double floor, int count);

// Top-left positions within `slack` of `at` that keep a pattern inside a frame.
cv::Rect neighbourhood(cv::Point at, int slack, cv::Size frame, cv::Size pattern);

// The best score of p within `slack` of `at` on a grey image of its level.
Candidate local_best(const cv::Mat& img, cv::Point at, int slack, const Pattern& p);

// How well a BGR patch matches the template's colours, -1 to 1; both of one size.
double colour_score(const cv::Mat& patch, const cv::Mat& tpl);

}  // namespace tapforge::scoring
