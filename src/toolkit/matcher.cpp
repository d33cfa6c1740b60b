#include "matcher.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "log.h"

namespace tapforge {

// ---------------------------------------------------------------------------
// Screen

Screen::Screen(cv::Mat bgr) {
  if (bgr.empty()) return;
  if (bgr.depth() != CV_8U) {
    cv::Mat eight;
    bgr.convertTo(eight, CV_8U);
    bgr = eight;
  }
  if (bgr.channels() == 1) {
    cv::cvtColor(bgr, bgr_, cv::COLOR_GRAY2BGR);
  } else if (bgr.channels() == 4) {
    cv::cvtColor(bgr, bgr_, cv::COLOR_BGRA2BGR);
  } else {
    bgr_ = bgr;
  }
}

const cv::Mat& Screen::grey() {
  if (grey_.empty() && !bgr_.empty()) cv::cvtColor(bgr_, grey_, cv::COLOR_BGR2GRAY);
  return grey_;
}

cv::Size Screen::size_at_width(int width) const {
  if (bgr_.empty() || width <= 0) return {0, 0};
  if (width == bgr_.cols) return bgr_.size();
  int height = static_cast<int>(std::lround(static_cast<double>(bgr_.rows) * width / bgr_.cols));
  return {width, std::max(1, height)};
}

namespace {

// Box average of 2x2 blocks. An exact halving, as OpenCV's area resize is
// only quick for a factor of two and costs ten times more for any other.
cv::Mat halve(const cv::Mat& src) {
  if (src.cols < 2 || src.rows < 2) return src.clone();
  cv::Mat out;
  cv::resize(src(cv::Rect(0, 0, src.cols & ~1, src.rows & ~1)), out, cv::Size(src.cols / 2, src.rows / 2), 0, 0,
             cv::INTER_AREA);
  return out;
}

}  // namespace

const cv::Mat& Screen::grey_at(cv::Size s) {
  const cv::Mat& g = grey();
  if (s == g.size()) return g;
  cv::Mat& out = scaled_[{s.width, s.height, 0}];
  if (out.empty() && !g.empty()) {
    cv::Mat cur = g;
    while (cur.cols >= 2 * s.width && cur.rows >= 2 * s.height) cur = halve(cur);
    if (cur.size() == s) {
      out = cur;
    } else {
      cv::resize(cur, out, s, 0, 0, cv::INTER_LINEAR);
    }
  }
  return out;
}

const cv::Mat& Screen::reduced(cv::Size s, int level) {
  if (level <= 0) return grey_at(s);
  cv::Mat& out = scaled_[{s.width, s.height, level}];
  if (out.empty()) {
    const cv::Mat& above = reduced(s, level - 1);
    if (!above.empty()) out = halve(above);
  }
  return out;
}

const Screen::Integrals& Screen::integrals(cv::Size s, int level) {
  Integrals& r = integrals_[{s.width, s.height, level}];
  if (r.pixels.empty()) {
    const cv::Mat& img = reduced(s, level);
    if (!img.empty()) {
      img.convertTo(r.pixels, CV_32F);
      cv::integral(r.pixels, r.sum, r.sqsum, CV_64F, CV_64F);
    }
  }
  return r;
}

// ---------------------------------------------------------------------------
// Scoring

namespace {

// The search runs on a frame reduced so that the template keeps at least
// kSearchSide pixels on its short side; candidates are re-scored on a level
// where it keeps kCheckSide, and the best few are settled at full size.
constexpr int kMaxLevel = 4;
constexpr double kSearchSide = 6;
constexpr double kCheckSide = 10;
constexpr int kSearchCandidates = 8;
constexpr int kWindowCandidates = 3;
constexpr int kFullCandidates = 4;
// Reduced images score lower than full ones (detail lost, sub-pixel phase).
constexpr double kReducedSlack = 0.25;

// A grey template at one level, zero-mean, with its norm.
struct Pattern {
  int level = 0;
  cv::Mat values;  // CV_32F
  double norm = 0;
  double stddev = 0;
  cv::Size size() const { return values.size(); }
};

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

// Sums of p times the image at the top-left positions x0 .. x0 + count - 1
// of one output row. Eight outputs at a time stay in registers while the
// pattern sweeps over them; the tail goes one by one, so nothing is read past
// the image.
void correlate_row(const cv::Mat& px, int y, int x0, int count, const Pattern& p, float* out) {
  const int pw = p.values.cols, ph = p.values.rows;
  constexpr int kBlock = 8;
  int ox = 0;
  for (; ox + kBlock <= count; ox += kBlock) {
    float acc[kBlock] = {};
    for (int j = 0; j < ph; ++j) {
      const float* src = px.ptr<float>(y + j) + x0 + ox;
      const float* k = p.values.ptr<float>(j);
      for (int i = 0; i < pw; ++i) {
        const float ki = k[i];
        for (int l = 0; l < kBlock; ++l) acc[l] += ki * src[i + l];
      }
    }
    for (int l = 0; l < kBlock; ++l) out[ox + l] = acc[l];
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

struct Candidate {
  cv::Point at;  // top-left at the level it was scored on
  double score = 0;
};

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

void report_once(const std::string& name, const std::string& why) {
  static std::mutex mu;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mu);
  if (reported.insert(name).second) TimeErr(why);
}

// One template made ready for one screen: its images, the frame size at its
// recording width, and its patterns on the search and check levels.
struct Prepared {
  const Template* t = nullptr;
  const cv::Mat* grey = nullptr;
  const cv::Mat* bgr = nullptr;
  cv::Size frame;  // the screen at the template's recording width
  Pattern full, check, search;
};

// The deepest level at most `max_level` where the template keeps `side`
// pixels on its short side and still has contrast.
Pattern pattern_for(const cv::Mat& grey, double side, int max_level) {
  int short_side = std::min(grey.cols, grey.rows);
  int level = 0;
  while (level < max_level && (short_side >> (level + 1)) >= side) ++level;
  for (; level > 0; --level) {
    Pattern p = make_pattern(grey, level);
    if (p.stddev >= 2) return p;
  }
  return make_pattern(grey, 0);
}

bool prepare(Screen& screen, const Template& t, Prepared* out) {
  if (screen.empty()) return false;
  const cv::Mat* grey = template_grey(t.filename);
  if (!grey) return false;
  if (t.resolution.first <= 0 || t.resolution.second <= 0) {
    report_once(t.filename, "template " + t.repr() + " has no usable resolution");
    return false;
  }
  out->t = &t;
  out->grey = grey;
  out->bgr = template_image(t.filename);
  out->frame = screen.size_at_width(t.resolution.first);
  if (grey->cols > out->frame.width || grey->rows > out->frame.height) return false;
  out->full = make_pattern(*grey, 0);
  if (out->full.stddev < 1) {
    report_once(t.filename, "template image " + t.filename + " is flat and cannot be matched");
    return false;
  }
  out->check = pattern_for(*grey, kCheckSide, kMaxLevel);
  out->search = pattern_for(*grey, kSearchSide, kMaxLevel);
  if (out->search.level < out->check.level) out->search = out->check;
  return true;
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

// Scores candidates of the search level again on the check level, around
// where each lands there; the best first.
std::vector<Candidate> rescore(Screen& screen, const Prepared& pr, const std::vector<Candidate>& found) {
  const int up = pr.search.level - pr.check.level;
  const cv::Mat& img = screen.reduced(pr.frame, pr.check.level);
  std::vector<Candidate> out;
  for (const Candidate& c : found) out.push_back(local_best(img, c.at * (1 << up), (2 << up) + 1, pr.check));
  std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  return out;
}

double colour_of_match(Screen& screen, const Prepared& pr, const cv::Rect2d& box) {
  const cv::Size ts = pr.grey->size();
  cv::Rect cut = cv::Rect(static_cast<int>(std::floor(box.x)), static_cast<int>(std::floor(box.y)),
                          static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height))) &
                 cv::Rect(0, 0, screen.size().width, screen.size().height);
  if (cut.empty()) return -1;
  cv::Mat patch = screen.bgr()(cut);
  if (cut.size() != ts) {
    int interpolation = cut.area() > ts.area() ? cv::INTER_AREA : cv::INTER_LINEAR;
    cv::resize(screen.bgr()(cut), patch, ts, 0, 0, interpolation);
  }
  return colour_score(patch, *pr.bgr);
}

// Settles candidates of the check level at full recording resolution; the
// best one that clears the threshold (and the colour check) wins.
std::optional<Match> settle(Screen& screen, const Prepared& pr, const std::vector<Candidate>& found) {
  const Template& t = *pr.t;
  const cv::Mat& frame = screen.grey_at(pr.frame);
  const int up = pr.check.level;
  const cv::Size ts = pr.grey->size();
  // Device pixels per recording pixel.
  const double dx = static_cast<double>(screen.size().width) / pr.frame.width;
  const double dy = static_cast<double>(screen.size().height) / pr.frame.height;

  std::optional<Match> best;
  int tried = 0;
  for (const Candidate& c : found) {
    if (tried++ == kFullCandidates || c.score < t.threshold - kReducedSlack) break;
    Candidate full = local_best(frame, c.at * (1 << up), (1 << up) + 1, pr.full);
    if (full.score < t.threshold || (best && full.score <= best->score)) continue;
    cv::Rect2d box(full.at.x * dx, full.at.y * dy, ts.width * dx, ts.height * dy);
    if (t.rgb && colour_of_match(screen, pr, box) < t.threshold) continue;
    Match m;
    m.box = cv::Rect(static_cast<int>(std::lround(box.x)), static_cast<int>(std::lround(box.y)),
                     static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
    std::tie(m.x, m.y) = target_point(box.x, box.y, box.width, box.height, t.target_pos);
    m.score = full.score;
    best = m;
  }
  return best;
}

// Searches the top-left positions `area` of the search level and follows
// the candidates down to full resolution.
std::optional<Match> search(Screen& screen, const Prepared& pr, cv::Rect area, int count) {
  const Screen::Integrals& r = screen.integrals(pr.frame, pr.search.level);
  area &= cv::Rect(0, 0, r.pixels.cols - pr.search.size().width + 1, r.pixels.rows - pr.search.size().height + 1);
  if (area.empty()) return std::nullopt;
  cv::Mat m = score_map(r.pixels, r.sum, r.sqsum, area, pr.search);
  double floor = pr.t->threshold - 2 * kReducedSlack;
  std::vector<Candidate> found = peaks(m, area.tl(), pr.search.size(), floor, count);
  if (found.empty()) return std::nullopt;
  if (pr.search.level != pr.check.level) found = rescore(screen, pr, found);
  return settle(screen, pr, found);
}

// The search-level positions whose template lies near the recorded position:
// within half the template, and at least 16 recording pixels, either way.
cv::Rect window(const Prepared& pr) {
  auto [cx, cy] = record_pos_to_pixel(*pr.t->record_pos, pr.frame.width, pr.frame.height);
  const cv::Size ts = pr.grey->size();
  double mx = std::max(16.0, ts.width / 2.0), my = std::max(16.0, ts.height / 2.0);
  double x = cx - ts.width / 2.0, y = cy - ts.height / 2.0;
  double f = 1.0 / (1 << pr.search.level);
  int x0 = static_cast<int>(std::floor((x - mx) * f)), y0 = static_cast<int>(std::floor((y - my) * f));
  int x1 = static_cast<int>(std::ceil((x + mx) * f)), y1 = static_cast<int>(std::ceil((y + my) * f));
  return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

std::optional<Match> search_window(Screen& screen, const Prepared& pr) {
  if (!pr.t->record_pos) return std::nullopt;
  return search(screen, pr, window(pr), kWindowCandidates);
}

std::optional<Match> search_whole(Screen& screen, const Prepared& pr) {
  return search(screen, pr, cv::Rect(0, 0, pr.frame.width, pr.frame.height), kSearchCandidates);
}

}  // namespace

std::pair<double, double> target_point(double x, double y, double width, double height,
                                       int target_pos) {
  if (target_pos < 1 || target_pos > 9) target_pos = 5;
  int col = (target_pos - 1) % 3, row = (target_pos - 1) / 3;
  return {x + width * col / 2.0, y + height * row / 2.0};
}

std::optional<Match> find_template(Screen& screen, const Template& t) {
  Prepared pr;
  if (!prepare(screen, t, &pr)) return std::nullopt;
  if (auto m = search_window(screen, pr)) return m;
  return search_whole(screen, pr);
}

std::optional<std::pair<size_t, Match>> find_any(Screen& screen, const TemplateList& list) {
  std::vector<Prepared> ready(list.size());
  std::vector<bool> ok(list.size(), false);
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]) ok[i] = prepare(screen, *list[i], &ready[i]);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ok[i]) continue;
    if (auto m = search_window(screen, ready[i])) return std::make_pair(i, *m);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ok[i]) continue;
    if (auto m = search_whole(screen, ready[i])) return std::make_pair(i, *m);
  }
  return std::nullopt;
}

}  // namespace tapforge
