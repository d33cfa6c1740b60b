#include "correlation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace tapforge::scoring {

// Box average of 2x2 blocks. An exact halving, as OpenCV's area resize is
// only quick for a factor of two and costs ten times more for any other.
cv::Mat halve(const cv::Mat& src) {
  if (src.cols < 2 || src.rows < 2) return src.clone();
  cv::Mat out;
  cv::resize(src(cv::Rect(0, 0, src.cols & ~1, src.rows & ~1)), out, cv::Size(src.cols / 2, src.rows / 2), 0, 0,
             cv::INTER_AREA);
  return out;
}

Pattern make_pattern(const cv::Mat& grey8, int level) {
  Pattern p;
  p.level = level;
  cv::Mat src = grey8;
  for (int i = 0; i < level; ++i) src = halve(src);
  src.convertTo(p.values, CV_32F);
  cv::Scalar mean, sd;
  cv::meanStdDev(p.values, mean, sd);
  p.values -= mean[0];
  p.stddev = sd[0];
  p.norm = std::sqrt(p.values.dot(p.values));
  return p;
}

namespace {

// Four floats in one register, as GCC and Clang offer on every target.
typedef float Quad __attribute__((vector_size(16)));

inline Quad load_quad(const float* p) {
  Quad q;
  std::memcpy(&q, p, sizeof q);  // an unaligned load
  return q;
}

// Sums of p times the image at the top-left positions x0 .. x0 + count - 1
// of one output row. Eight outputs at a time stay in registers while the
// pattern sweeps over them; the tail goes one by one, so nothing is read past
// the image.
void correlate_row(const cv::Mat& px, int y, int x0, int count, const Pattern& p, float* out) {
  const int pw = p.values.cols, ph = p.values.rows;
  int ox = 0;
  for (; ox + 8 <= count; ox += 8) {
    Quad a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
    for (int j = 0; j < ph; ++j) {
      const float* src = px.ptr<float>(y + j) + x0 + ox;
      const float* k = p.values.ptr<float>(j);
      for (int i = 0; i < pw; ++i) {
        a += k[i] * load_quad(src + i);
        b += k[i] * load_quad(src + i + 4);
      }
    }
    std::memcpy(out + ox, &a, sizeof a);
    std::memcpy(out + ox + 4, &b, sizeof b);
  }
  for (; ox < count; ++ox) {
    float acc = 0;
    for (int j = 0; j < ph; ++j) {
      const float* src = px.ptr<float>(y + j) + x0 + ox;
      const float* k = p.values.ptr<float>(j);
      for (int i = 0; i < pw; ++i) acc += k[i] * src[i];
    }
    out[ox] = acc;
  }
}

}  // namespace

// TM_CCOEFF_NORMED of p at each top-left position in `positions` of a float
// image with its integrals. Written out rather than cv::matchTemplate, which
// goes through a DFT and costs several times more on frames this small.
cv::Mat score_map(const cv::Mat& px, const cv::Mat& sum, const cv::Mat& sqsum,
                  cv::Rect positions, const Pattern& p) {
  const int pw = p.values.cols, ph = p.values.rows, n = pw * ph;
  const int w = positions.width;
  cv::Mat out(positions.height, w, CV_32F);
  std::vector<float> acc(w);
  std::vector<double> scale(w);
  for (int oy = 0; oy < positions.height; ++oy) {
    const int y = positions.y + oy;
    correlate_row(px, y, positions.x, w, p, acc.data());
    const double* t1 = sum.ptr<double>(y) + positions.x;
    const double* b1 = sum.ptr<double>(y + ph) + positions.x;
    const double* t2 = sqsum.ptr<double>(y) + positions.x;
    const double* b2 = sqsum.ptr<double>(y + ph) + positions.x;
    for (int ox = 0; ox < w; ++ox) {
      double s1 = b1[ox + pw] - b1[ox] - t1[ox + pw] + t1[ox];
      double s2 = b2[ox + pw] - b2[ox] - t2[ox + pw] + t2[ox];
      double var = s2 - s1 * s1 / n;
      // Below a quarter grey level of spread the window is flat: no match.
      scale[ox] = var > 0.0625 * n ? 1.0 / (std::sqrt(var) * p.norm) : 0.0;
    }
    float* row = out.ptr<float>(oy);
    for (int ox = 0; ox < w; ++ox) row[ox] = static_cast<float>(acc[ox] * scale[ox]);
  }
  return out;
}


// The best `count` peaks of a score map at least `floor`, each peak clearing
// a neighbourhood of half the pattern so that one blob gives one candidate.
std::vector<Candidate> peaks(cv::Mat map, cv::Point origin, cv::Size pattern, double floor,
                             int count) {
  std::vector<Candidate> out;
  const int rx = std::max(1, pattern.width / 2), ry = std::max(1, pattern.height / 2);
  for (int i = 0; i < count; ++i) {
    double best;
    cv::Point loc;
    cv::minMaxLoc(map, nullptr, &best, nullptr, &loc);
    if (best < floor) break;
    out.push_back({loc + origin, best});
    cv::Rect clear(loc.x - rx, loc.y - ry, 2 * rx + 1, 2 * ry + 1);
    map(clear & cv::Rect(0, 0, map.cols, map.rows)).setTo(-2);
  }
  return out;
}

// Top-left positions within `slack` of `at` that keep the pattern inside a
// frame of `frame` size.
cv::Rect neighbourhood(cv::Point at, int slack, cv::Size frame, cv::Size pattern) {
  cv::Rect all(0, 0, frame.width - pattern.width + 1, frame.height - pattern.height + 1);
  return cv::Rect(at.x - slack, at.y - slack, 2 * slack + 1, 2 * slack + 1) & all;
}

// Per-channel correlation of a patch with the template image, both BGR of
// one size; the lowest channel counts. A channel that is flat in the template
// (a plain colour) is compared by level instead, as correlation means nothing
// there.
double colour_score(const cv::Mat& patch, const cv::Mat& tpl) {
  cv::Mat a, b;
  patch.convertTo(a, CV_32FC3);
  tpl.convertTo(b, CV_32FC3);
  cv::Mat pa[3], pb[3];
  cv::split(a, pa);
  cv::split(b, pb);
  double worst = 1;
  for (int c = 0; c < 3; ++c) {
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(pa[c], ma, sa);
    cv::meanStdDev(pb[c], mb, sb);
    double s;
    if (sb[0] < 2) {
      s = 1 - std::min(1.0, (std::abs(ma[0] - mb[0]) + sa[0]) / 128);
    } else if (sa[0] < 1e-6) {
      s = 0;
    } else {
      cv::Mat da = pa[c] - ma[0], db = pb[c] - mb[0];
      s = da.dot(db) / (static_cast<double>(da.total()) * sa[0] * sb[0]);
    }
    worst = std::min(worst, s);
  }
  return worst;
}

// The best score of p within `slack` of `at` on a grey image of its level;
// the neighbourhood is small, so its own integrals are cheap.
Candidate local_best(const cv::Mat& img, cv::Point at, int slack, const Pattern& p) {
  cv::Rect area = neighbourhood(at, slack, img.size(), p.size());
  if (area.empty()) return {at, -2};
  cv::Rect roi(area.x, area.y, area.width + p.size().width - 1, area.height + p.size().height - 1);
  cv::Mat px, sum, sqsum;
  img(roi).convertTo(px, CV_32F);
  cv::integral(px, sum, sqsum, CV_64F, CV_64F);
  cv::Mat m = score_map(px, sum, sqsum, cv::Rect(0, 0, area.width, area.height), p);
  double best;
  cv::Point loc;
  cv::minMaxLoc(m, nullptr, &best, nullptr, &loc);
  return {loc + area.tl(), best};
}

}  // namespace tapforge::scoring
