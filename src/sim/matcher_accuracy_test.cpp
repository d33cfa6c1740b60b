// How well the matcher finds generated templates on rendered screens: at the
// device resolutions the game runs at, after JPEG, brightness changes and
// noise, and how it keeps near duplicates and colour twins apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "files.h"
#include "frames.h"
#include "image_book.h"
#include "matcher.h"
#include "render.h"
#include "settings.h"
#include "template.h"
#include "template_gen.h"
#include "test_support.h"

namespace kelvane::sim {
namespace {

using tapforge::Match;
using tapforge::Screen;
using tapforge::Template;

// Recall and false positives over every table in this file, printed at the end.
struct Tally {
  int expected = 0, found = 0, absent_checks = 0, false_positives = 0;
  void print(const char* what) const {
    std::printf("%s: recall %.1f%% (%d/%d), false positives %d of %d absent checks\n", what,
                expected ? 100.0 * found / expected : 100.0, found, expected, false_positives, absent_checks);
  }
};
Tally& overall() {
  static Tally t;
  return t;
}
class SummaryPrinter : public ::testing::Environment {
 public:
  void TearDown() override { overall().print("matcher accuracy over all tables"); }
};
[[maybe_unused]] auto* const summary_printer = ::testing::AddGlobalTestEnvironment(new SummaryPrinter);

enum class Distortion { None, Jpeg70, Brighter, Darker, Noise };
const char* name_of(Distortion d) {
  switch (d) {
    case Distortion::None: return "clean";
    case Distortion::Jpeg70: return "jpeg70";
    case Distortion::Brighter: return "+10%";
    case Distortion::Darker: return "-10%";
    case Distortion::Noise: return "noise";
  }
  return "?";
}

cv::Mat distort(const cv::Mat& img, Distortion d, unsigned seed) {
  cv::Mat out;
  switch (d) {
    case Distortion::None:
      return img;
    case Distortion::Jpeg70: {
      std::vector<uchar> buf;
      cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, 70});
      return cv::imdecode(buf, cv::IMREAD_COLOR);
    }
    case Distortion::Brighter:
      img.convertTo(out, -1, 1.1, 0);
      return out;
    case Distortion::Darker:
      img.convertTo(out, -1, 0.9, 0);
      return out;
    case Distortion::Noise: {
      cv::Mat noise(img.size(), CV_16SC3);
      cv::RNG rng(seed);
      rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
      cv::Mat wide;
      img.convertTo(wide, CV_16SC3);
      cv::Mat(wide + noise).convertTo(out, CV_8UC3);
      return out;
    }
  }
  return img;
}

TemplateSpec spec_of(const std::string& name, cv::Size size,
                     TemplateSpec::Relation relation = TemplateSpec::Relation::None, const std::string& like = "") {
  TemplateSpec s;
  s.name = name;
  s.size = size;
  s.relation = relation;
  s.like = like;
  return s;
}

struct Item {
  TemplateSpec spec;
  int res_width = 960, res_height = 540;
  double threshold = 0.7;
  bool rgb = false;
};

// Writes the generated images into a private folder that is the only figdir.
class MatcherAccuracy : public ::testing::Test {
 protected:
  void SetUp() override {
    tapforge::Settings::figdirs = {dir_.path()};
    tapforge::clear_template_images();
  }
  void TearDown() override {
    tapforge::Settings::figdirs.clear();
    tapforge::clear_template_images();
  }

  const cv::Mat& add(const Item& item) {
    items_.push_back(item);
    images_.push_back(generate_template(item.spec));
    cv::imwrite(dir_.file(item.spec.name), images_.back());
    return images_.back();
  }
  Template as_template(size_t i, std::pair<double, double> pos) const {
    Template t(items_[i].spec.name, pos, {items_[i].res_width, items_[i].res_height});
    t.threshold = items_[i].threshold;
    t.rgb = items_[i].rgb;
    return t;
  }
  DrawnElement drawn(size_t i, std::pair<double, double> pos) const {
    return {images_[i], pos.first, pos.second, items_[i].res_width, items_[i].res_height};
  }

  // Every shown item must be found at its element's centre (within two
  // pixels at 960 wide, scaled elsewhere); every other item must not be.
  void check_screen(const std::vector<std::pair<size_t, std::pair<double, double>>>& shown, cv::Size device,
                    Distortion d, unsigned seed, Tally* tally) {
    std::vector<DrawnElement> elements;
    for (auto& [i, pos] : shown) elements.push_back(drawn(i, pos));
    Screen screen(distort(render_screen(elements, device, seed), d, seed));
    const double tolerance = 2.0 * device.width / 960;
    for (size_t i = 0; i < items_.size(); ++i) {
      const std::pair<double, double>* pos = nullptr;
      for (auto& s : shown) if (s.first == i) pos = &s.second;
      std::pair<double, double> recorded = pos ? *pos : std::pair<double, double>{0.0, 0.0};
      std::optional<Match> m = tapforge::find_template(screen, as_template(i, recorded));
      std::string where = items_[i].spec.name + " on " + std::to_string(device.width) + "x" +
                          std::to_string(device.height) + " " + name_of(d);
      if (pos) {
        ++tally->expected;
        cv::Rect box = element_box(drawn(i, *pos), device);
        double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
        bool ok = m && std::abs(m->x - cx) <= tolerance && std::abs(m->y - cy) <= tolerance;
        if (ok) ++tally->found;
        EXPECT_TRUE(ok) << where << (m ? " found at " + std::to_string(m->x) + "," + std::to_string(m->y) +
                                             " score " + std::to_string(m->score) + ", drawn at " +
                                             std::to_string(cx) + "," + std::to_string(cy)
                                       : std::string(" not found"));
      } else {
        ++tally->absent_checks;
        if (m) ++tally->false_positives;
        EXPECT_FALSE(m) << where << " reported at " << (m ? m->x : 0) << "," << (m ? m->y : 0) << " score "
                        << (m ? m->score : 0);
      }
    }
  }

  void finish(const Tally& t, const char* what) {
    t.print(what);
    overall().expected += t.expected;
    overall().found += t.found;
    overall().absent_checks += t.absent_checks;
    overall().false_positives += t.false_positives;
  }

  tapforge::testing::TempDir dir_;
  std::vector<Item> items_;
  std::vector<cv::Mat> images_;
};

std::string tpl_name(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "tpl16929472%05d.png", 1000 + 37 * i);
  return buf;
}

// Twelve places spread over a 960x540 screen, as recorded positions.
std::vector<std::pair<double, double>> twelve_places() {
  std::vector<std::pair<double, double>> out;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) {
      double cx = 120 + 240 * col + ((row + col) % 3 - 1) * 17;
      double cy = 90 + 180 * row + ((row * 2 + col) % 3 - 1) * 13;
      out.push_back({(cx - 480) / 960, (cy - 270) / 960});
    }
  }
  return out;
}

const cv::Size kSizes[] = {{60, 30}, {120, 36}, {48, 48}, {80, 40}, {36, 36}, {100, 50}, {64, 28}, {44, 60}};

TEST_F(MatcherAccuracy, FindsEveryShownTemplateAndNoAbsentOneAcrossResolutionsAndDistortions) {
  for (int i = 0; i < 30; ++i) {
    Item item;
    item.spec.name = tpl_name(i);
    item.spec.size = kSizes[i % 8];
    item.threshold = i % 3 == 0 ? 0.9 : 0.7;
    add(item);
  }
  auto places = twelve_places();
  std::vector<std::pair<size_t, std::pair<double, double>>> first, second;
  for (size_t k = 0; k < places.size(); ++k) {
    first.push_back({k, places[k]});
    second.push_back({12 + k, places[(k + 5) % places.size()]});
  }
  const cv::Size devices[] = {{960, 540}, {1280, 720}, {1600, 900}, {1920, 1080}, {1280, 800}};
  const Distortion distortions[] = {Distortion::None, Distortion::Jpeg70, Distortion::Brighter,
                                    Distortion::Darker, Distortion::Noise};
  Tally tally;
  unsigned seed = 1;
  for (cv::Size device : devices) {
    for (Distortion d : distortions) {
      check_screen(first, device, d, seed++, &tally);
      check_screen(second, device, d, seed++, &tally);
    }
  }
  finish(tally, "shown and absent templates, 5 resolutions x 5 distortions");
}

TEST_F(MatcherAccuracy, PlainFrameMatchesNothing) {
  for (int i = 0; i < 8; ++i) add({spec_of(tpl_name(i), kSizes[i])});
  cv::Mat dark(540, 960, CV_8UC3, cv::Scalar(24, 24, 24));
  Screen screen(dark);
  for (size_t i = 0; i < items_.size(); ++i) {
    EXPECT_FALSE(tapforge::find_template(screen, as_template(i, {0, 0}))) << items_[i].spec.name;
  }
}

TEST_F(MatcherAccuracy, ShiftedElementIsFoundByTheWholeFrameSearch) {
  for (int i = 0; i < 8; ++i) add({spec_of(tpl_name(i), kSizes[i])});
  // Recorded at one place, drawn at another far from it; and without a
  // recorded position at all.
  Tally tally;
  for (cv::Size device : {cv::Size(960, 540), cv::Size(1920, 1080)}) {
    for (size_t i = 0; i < items_.size(); ++i) {
      std::pair<double, double> recorded{-0.3 + 0.08 * i, -0.15}, drawn_at{0.35 - 0.09 * i, 0.17};
      Screen screen(render_screen({drawn(i, drawn_at)}, device, 7 + i));
      cv::Rect box = element_box(drawn(i, drawn_at), device);
      Template with_pos = as_template(i, recorded), without = as_template(i, {0, 0});
      without.record_pos.reset();
      for (const Template& t : {with_pos, without}) {
        ++tally.expected;
        auto m = tapforge::find_template(screen, t);
        ASSERT_TRUE(m) << t.repr();
        EXPECT_NEAR(m->x, box.x + box.width / 2.0, 2.0 * device.width / 960) << t.repr();
        EXPECT_NEAR(m->y, box.y + box.height / 2.0, 2.0 * device.width / 960) << t.repr();
        ++tally.found;
      }
    }
  }
  finish(tally, "shifted elements");
}

TEST_F(MatcherAccuracy, TemplatesCutAtOtherResolutions) {
  struct Cut { int w, h; cv::Size size; };
  const Cut cuts[] = {{1920, 1080, {120, 60}}, {1920, 1080, {90, 90}}, {2560, 1440, {160, 80}},
                      {2560, 1440, {128, 96}}, {1136, 640, {70, 36}}, {1136, 640, {96, 48}}};
  for (int i = 0; i < 6; ++i) {
    Item item;
    item.spec = spec_of(tpl_name(40 + i), cuts[i].size);
    item.res_width = cuts[i].w;
    item.res_height = cuts[i].h;
    item.threshold = i % 2 ? 0.9 : 0.7;
    add(item);
  }
  for (int i = 0; i < 6; ++i) add({spec_of(tpl_name(50 + i), kSizes[i])});  // 960x540 ones beside them
  auto places = twelve_places();
  std::vector<std::pair<size_t, std::pair<double, double>>> first, second;
  for (size_t k = 0; k < 6; ++k) {
    first.push_back({k, places[2 * k]});          // the other-resolution cuts
    second.push_back({6 + k, places[2 * k + 1]});  // only the 960x540 ones
  }
  Tally tally;
  unsigned seed = 100;
  for (cv::Size device : {cv::Size(960, 540), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    for (Distortion d : {Distortion::None, Distortion::Jpeg70}) {
      check_screen(first, device, d, seed++, &tally);
      check_screen(second, device, d, seed++, &tally);
    }
  }
  finish(tally, "templates cut at 1920x1080, 2560x1440 and 1136x640");
}

// Whether a later image of the same screen covers most of image i's box (two
// forms of one element in one place): only the later one is in sight.
bool covered_later(const std::vector<const kelvane::ImageRecord*>& records, size_t i) {
  auto box = [](const kelvane::ImageRecord& r) {
    return element_box({cv::Mat(r.box.second, r.box.first, CV_8UC3), r.at.first, r.at.second, r.resolution.first},
                       cv::Size(r.resolution.first, r.resolution.second));
  };
  for (size_t j = i + 1; j < records.size(); ++j) {
    if (records[j]->screen == records[i]->screen && (box(*records[i]) & box(*records[j])).area() * 2 > box(*records[i]).area())
      return true;
  }
  return false;
}

// The shipped image book's templates, as a simulated game draws them: no two
// score 0.7 on each other at any offset, and on every screen of the book, its
// background and the other screens' images absent, the matcher finds each
// shown image at its place and no other image anywhere (an image covered by
// another form of its element is left off its screen, and so looked for as
// absent).
TEST_F(MatcherAccuracy, TheImageBookTemplatesStayApartOnEveryScreenOfTheBook) {
  std::string error;
  auto book = kelvane::read_image_book(std::string(KELVANE_SOURCE_ASSETS) + "/images.yaml", &error);
  ASSERT_TRUE(book) << error;
  std::vector<const kelvane::ImageRecord*> records;
  for (const auto& r : book->images) {
    if (r.screen.empty()) continue;
    Item item;
    item.spec = spec_of(r.name, {r.box.first, r.box.second});
    item.res_width = r.resolution.first;
    item.res_height = r.resolution.second;
    add(item);
    records.push_back(&r);
  }

  // Each template searched on each other one, both at the searched one's resolution.
  double worst = -1;
  std::string worst_pair;
  for (size_t a = 0; a < items_.size(); ++a) {
    cv::Mat on;
    cv::cvtColor(images_[a], on, cv::COLOR_BGR2GRAY);
    for (size_t b = 0; b < items_.size(); ++b) {
      if (a == b) continue;
      cv::Mat grey, scaled = on, map;
      cv::cvtColor(images_[b], grey, cv::COLOR_BGR2GRAY);
      const double k = static_cast<double>(items_[b].res_width) / items_[a].res_width;
      if (k != 1) cv::resize(on, scaled, cv::Size(), k, k, cv::INTER_AREA);
      if (scaled.cols < grey.cols || scaled.rows < grey.rows) continue;
      cv::matchTemplate(scaled, grey, map, cv::TM_CCOEFF_NORMED);
      double best = 0;
      cv::minMaxLoc(map, nullptr, &best);
      if (best > worst) {
        worst = best;
        worst_pair = items_[b].spec.name + " on " + items_[a].spec.name;
      }
    }
  }
  std::printf("image book: at most %.3f for one template on another (%s)\n", worst, worst_pair.c_str());
  EXPECT_LT(worst, 0.7) << worst_pair;

  Tally tally;
  for (const auto& screen : book->screens) {
    std::vector<std::pair<size_t, std::pair<double, double>>> shown;
    bool upright = false;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i]->screen != screen.name || covered_later(records, i)) continue;
      shown.push_back({i, records[i]->at});
      upright = upright || records[i]->resolution.second > records[i]->resolution.first;
    }
    check_screen(shown, upright ? cv::Size(540, 960) : cv::Size(960, 540), Distortion::None,
                 name_seed(screen.name), &tally);
  }
  finish(tally, "the image book's screens");
}

// A near duplicate differs from its original in one shape. At the threshold
// 0.9 each is found only where it is drawn; the scores printed show the
// margin on both sides.
TEST_F(MatcherAccuracy, NearDuplicatesAreToldApartAtThreshold09) {
  const int pairs = 6;
  for (int p = 0; p < pairs; ++p) {
    Item a, b;
    a.spec = spec_of(tpl_name(60 + p), kSizes[p]);
    b.spec = spec_of(tpl_name(70 + p), kSizes[p], TemplateSpec::Relation::NearDuplicate, a.spec.name);
    a.threshold = b.threshold = 0.9;
    add(a);
    add(b);
  }
  double worst_cross = 0, lowest_self = 1;
  Tally tally;
  unsigned seed = 200;
  for (cv::Size device : {cv::Size(960, 540), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    for (Distortion d : {Distortion::None, Distortion::Jpeg70, Distortion::Noise}) {
      for (int p = 0; p < pairs; ++p) {
        for (int shown = 0; shown < 2; ++shown) {
          size_t here = 2 * p + shown, other = 2 * p + 1 - shown;
          std::pair<double, double> pos{-0.2 + 0.07 * p, 0.05 * shown};
          Screen screen(distort(render_screen({drawn(here, pos)}, device, seed), d, seed));
          ++seed;
          ++tally.expected;
          if (tapforge::find_template(screen, as_template(here, pos))) ++tally.found;
          else ADD_FAILURE() << items_[here].spec.name << " not found on " << device << " " << name_of(d);
          ++tally.absent_checks;
          if (tapforge::find_template(screen, as_template(other, pos))) {
            ++tally.false_positives;
            ADD_FAILURE() << items_[other].spec.name << " confused with its near duplicate on " << device << " "
                          << name_of(d);
          }
          Template loose = as_template(other, pos), self = as_template(here, pos);
          loose.threshold = self.threshold = 0.0;
          if (auto m = tapforge::find_template(screen, loose)) worst_cross = std::max(worst_cross, m->score);
          if (auto m = tapforge::find_template(screen, self)) lowest_self = std::min(lowest_self, m->score);
        }
      }
    }
  }
  std::printf("near duplicates: a template scores at least %.3f on itself, at most %.3f on its duplicate\n",
              lowest_self, worst_cross);
  finish(tally, "near duplicates at threshold 0.9");
}

// A colour twin has the same grey image: grey matching takes one for the
// other, the colour check does not.
TEST_F(MatcherAccuracy, ColourTwinsAreToldApartOnlyByTheColourCheck) {
  const int pairs = 6;
  for (int p = 0; p < pairs; ++p) {
    Item a, b;
    a.spec = spec_of(tpl_name(80 + p), kSizes[p]);
    b.spec = spec_of(tpl_name(90 + p), kSizes[p], TemplateSpec::Relation::ColourOnly, a.spec.name);
    add(a);
    add(b);
  }
  Tally tally;
  unsigned seed = 300;
  int grey_confusions = 0, grey_checks = 0;
  for (cv::Size device : {cv::Size(960, 540), cv::Size(1280, 720), cv::Size(1920, 1080)}) {
    for (Distortion d : {Distortion::None, Distortion::Jpeg70, Distortion::Brighter}) {
      for (int p = 0; p < pairs; ++p) {
        for (int shown = 0; shown < 2; ++shown) {
          size_t here = 2 * p + shown, other = 2 * p + 1 - shown;
          std::pair<double, double> pos{0.25 - 0.08 * p, -0.1};
          Screen screen(distort(render_screen({drawn(here, pos)}, device, seed), d, seed));
          ++seed;
          Template twin = as_template(other, pos);
          ++grey_checks;
          if (tapforge::find_template(screen, twin)) ++grey_confusions;
          twin.rgb = true;
          ++tally.absent_checks;
          if (tapforge::find_template(screen, twin)) {
            ++tally.false_positives;
            ADD_FAILURE() << items_[other].spec.name << " passed the colour check on its twin, " << device << " "
                          << name_of(d);
          }
          Template self = as_template(here, pos);
          self.rgb = true;
          ++tally.expected;
          if (tapforge::find_template(screen, self)) ++tally.found;
          else ADD_FAILURE() << items_[here].spec.name << " failed its own colour check on " << device << " "
                             << name_of(d);
        }
      }
    }
  }
  std::printf("colour twins: grey matching took a twin for the other in %d of %d checks\n", grey_confusions,
              grey_checks);
  EXPECT_EQ(grey_confusions, grey_checks) << "the twins should look the same in grey";
  finish(tally, "colour twins with the colour check");
}

}  // namespace
}  // namespace kelvane::sim
