#include "matcher.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "correlation.h"
#include "log.h"

namespace tapforge {

using scoring::Candidate;
using scoring::Pattern;
using scoring::halve;
using scoring::local_best;
using scoring::make_pattern;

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

cv::Size Screen::size_at_recording(int width, int height) const {
  if (bgr_.empty() || width <= 0 || height <= 0) return {0, 0};
  const double f = layout_width(width, height) / layout_width(bgr_.cols, bgr_.rows);
  if (f == 1.0) return bgr_.size();
  return {std::max(1, static_cast<int>(std::lround(bgr_.cols * f))),
          std::max(1, static_cast<int>(std::lround(bgr_.rows * f)))};
}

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
      cv::Mat resized;
      cv::resize(cur, resized, s, 0, 0, cv::INTER_LINEAR);
      out = resized;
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
      // Built aside and kept only whole: a throw half-way leaves nothing
      // that a later search would take for a complete table.
      Integrals made;
      img.convertTo(made.pixels, CV_32F);
      cv::integral(made.pixels, made.sum, made.sqsum, CV_64F, CV_64F);
      r = std::move(made);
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
  if (t.resolution.first <= 0 || t.resolution.second <= 0 || t.resolution.first > kMaxScreenSide ||
      t.resolution.second > kMaxScreenSide) {
    report_once(t.filename, "template " + t.repr() + " has no usable resolution (1 to " +
                                std::to_string(kMaxScreenSide) + " a side)");
    return false;
  }
  out->t = &t;
  out->grey = grey;
  out->bgr = template_image(t.filename);
  out->frame = screen.size_at_recording(t.resolution.first, t.resolution.second);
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
  return scoring::colour_score(patch, *pr.bgr);
}

// The box in device pixels whose top-left lies at `at` on `level`.
cv::Rect2d box_at(Screen& screen, const Prepared& pr, cv::Point at, int level) {
  // Device pixels per recording pixel.
  const double dx = static_cast<double>(screen.size().width) / pr.frame.width;
  const double dy = static_cast<double>(screen.size().height) / pr.frame.height;
  const cv::Size ts = pr.grey->size();
  return cv::Rect2d(at.x * (1 << level) * dx, at.y * (1 << level) * dy, ts.width * dx, ts.height * dy);
}

Match match_of(const cv::Rect2d& box, double score, int target_pos, bool full) {
  Match m;
  m.box = cv::Rect(static_cast<int>(std::lround(box.x)), static_cast<int>(std::lround(box.y)),
                   static_cast<int>(std::lround(box.width)), static_cast<int>(std::lround(box.height)));
  std::tie(m.x, m.y) = target_point(box.x, box.y, box.width, box.height, target_pos);
  m.score = score;
  m.full = full;
  return m;
}

// A score at full resolution outranks any of a reduced frame.
void keep_best(std::optional<Match>* best, const Match& m) {
  if (!best) return;
  if (!*best || m.full > (*best)->full || (m.full == (*best)->full && m.score > (*best)->score)) *best = m;
}

// Settles candidates of the check level at full recording resolution; the
// best one that clears the threshold (and the colour check) wins. `best`
// keeps the best place scored, found or not.
std::optional<Match> settle(Screen& screen, const Prepared& pr, const std::vector<Candidate>& found,
                            std::optional<Match>* best) {
  const Template& t = *pr.t;
  const cv::Mat& frame = screen.grey_at(pr.frame);
  const int up = pr.check.level;

  std::optional<Match> won;
  int tried = 0;
  for (const Candidate& c : found) {
    if (tried++ == kFullCandidates || c.score < t.threshold - kReducedSlack) {
      // Too far off to settle: a miss reports the check level's score.
      if (tried == 1) keep_best(best, match_of(box_at(screen, pr, c.at, up), c.score, t.target_pos, false));
      break;
    }
    Candidate full = local_best(frame, c.at * (1 << up), (1 << up) + 1, pr.full);
    const cv::Rect2d box = box_at(screen, pr, full.at, 0);
    if (!won) keep_best(best, match_of(box, full.score, t.target_pos, true));
    if (full.score < t.threshold || (won && full.score <= won->score)) continue;
    if (t.rgb && colour_of_match(screen, pr, box) < t.threshold) continue;
    won = match_of(box, full.score, t.target_pos, true);
  }
  if (won && best) *best = won;
  return won;
}

// Searches the top-left positions `area` of the search level and follows
// the candidates down to full resolution.
std::optional<Match> search(Screen& screen, const Prepared& pr, cv::Rect area, int count,
                            std::optional<Match>* best) {
  const Screen::Integrals& r = screen.integrals(pr.frame, pr.search.level);
  area &= cv::Rect(0, 0, r.pixels.cols - pr.search.size().width + 1, r.pixels.rows - pr.search.size().height + 1);
  if (area.empty()) return std::nullopt;
  cv::Mat m = scoring::score_map(r.pixels, r.sum, r.sqsum, area, pr.search);
  if (best) {
    // A clear miss still tells where it came closest (peaks below modify the map).
    double top = 0;
    cv::Point at;
    cv::minMaxLoc(m, nullptr, &top, nullptr, &at);
    keep_best(best, match_of(box_at(screen, pr, at + area.tl(), pr.search.level), top, pr.t->target_pos, false));
  }
  double floor = pr.t->threshold - 2 * kReducedSlack;
  std::vector<Candidate> found = scoring::peaks(m, area.tl(), pr.search.size(), floor, count);
  if (found.empty()) return std::nullopt;
  if (pr.search.level != pr.check.level) found = rescore(screen, pr, found);
  return settle(screen, pr, found, best);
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

std::optional<Match> search_window(Screen& screen, const Prepared& pr, std::optional<Match>* best) {
  if (!pr.t->record_pos) return std::nullopt;
  return search(screen, pr, window(pr), kWindowCandidates, best);
}

std::optional<Match> search_whole(Screen& screen, const Prepared& pr, std::optional<Match>* best) {
  return search(screen, pr, cv::Rect(0, 0, pr.frame.width, pr.frame.height), kSearchCandidates, best);
}

}  // namespace

std::pair<double, double> target_point(double x, double y, double width, double height,
                                       int target_pos) {
  if (target_pos < 1 || target_pos > 9) target_pos = 5;
  int col = (target_pos - 1) % 3, row = (target_pos - 1) / 3;
  return {x + width * col / 2.0, y + height * row / 2.0};
}

namespace {

// What OpenCV or the allocator throws while matching stays here: a miss, told
// once per template.
void report_failure(const std::string& filename, const char* what) {
  report_once(std::string("\x01") + "failed " + filename, "matching " + filename + " failed (taken as not found): " + what);
}

std::optional<Match> find_template_unguarded(Screen& screen, const Template& t, std::optional<Match>* best) {
  Prepared pr;
  if (!prepare(screen, t, &pr)) return std::nullopt;
  if (auto m = search_window(screen, pr, best)) return m;
  return search_whole(screen, pr, best);
}

std::optional<std::pair<size_t, Match>> find_any_unguarded(Screen& screen, const TemplateList& list,
                                                           std::vector<std::optional<Match>>* best) {
  std::vector<Prepared> ready(list.size());
  std::vector<bool> ok(list.size(), false);
  auto best_of = [&](size_t i) { return best ? &(*best)[i] : nullptr; };
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]) ok[i] = prepare(screen, *list[i], &ready[i]);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ok[i]) continue;
    if (auto m = search_window(screen, ready[i], best_of(i))) return std::make_pair(i, *m);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (!ok[i]) continue;
    if (auto m = search_whole(screen, ready[i], best_of(i))) return std::make_pair(i, *m);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Match> find_template(Screen& screen, const Template& t, std::optional<Match>* best) {
  if (best) best->reset();
  try {
    return find_template_unguarded(screen, t, best);
  } catch (const std::exception& e) {
    report_failure(t.filename, e.what());
  }
  return std::nullopt;
}

std::optional<std::pair<size_t, Match>> find_any(Screen& screen, const TemplateList& list,
                                                 std::vector<std::optional<Match>>* best) {
  if (best) best->assign(list.size(), std::nullopt);
  try {
    return find_any_unguarded(screen, list, best);
  } catch (const std::exception& e) {
    std::string names;
    for (const auto& t : list) names += (names.empty() ? "" : ", ") + (t ? t->filename : std::string("-"));
    report_failure("[" + names + "]", e.what());
  }
  return std::nullopt;
}

}  // namespace tapforge
