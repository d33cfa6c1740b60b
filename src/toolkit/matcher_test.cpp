#include "matcher.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "correlation.h"
#include "files.h"
#include "log.h"
#include "settings.h"
#include "template.h"
#include "frame_test_support.h"
#include "test_support.h"

namespace tapforge {
namespace {

using testing::texture;

// Template images in figdirs, the log in a file, both undone afterwards.
class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_console(false);
    set_log_file(dir_.file("log.txt"));
    Settings::figdirs = {dir_.path()};
    clear_template_images();
  }
  void TearDown() override {
    Settings::figdirs.clear();
    clear_template_images();
    set_log_file("");
    set_log_console(true);
  }
  void save(const std::string& folder, const std::string& name, const cv::Mat& img) {
    ASSERT_TRUE(cv::imwrite(path_join(folder, name), img));
  }
  int log_lines_with(const std::string& text) {
    auto lines = readfile(dir_.file("log.txt"));
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

  testing::TempDir dir_;
};

TEST_F(MatcherTest, ImagesAreLookedUpInFigdirsInOrderAndOnlyByPlainName) {
  testing::TempDir first, second;
  Settings::figdirs = {first.path(), second.path()};
  save(first.path(), "both.png", texture({20, 10}, 1));
  save(second.path(), "both.png", texture({20, 10}, 2));
  save(second.path(), "second.png", texture({20, 10}, 3));
  save(dir_.path(), "outside.png", texture({20, 10}, 4));
  std::filesystem::create_directory(first.file("folder.png"));  // a folder is not an image

  struct Case { std::string name, path; };
  const Case cases[] = {
      {"both.png", first.file("both.png")},
      {"second.png", second.file("second.png")},
      {"folder.png", ""},
      {"none.png", ""},
      {"../" + std::filesystem::path(dir_.path()).filename().string() + "/outside.png", ""},
      {dir_.file("outside.png"), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_image_file(c.name), c.path) << c.name;
  EXPECT_EQ(template_image("outside.png"), nullptr);
}

TEST_F(MatcherTest, MissingImageIsReportedOnceAndNeverMatches) {
  Screen screen(texture({960, 540}, 5));
  Template t("tpl0000000000001.png", {0.1, 0.1});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(template_image(t.filename), nullptr);
    EXPECT_FALSE(find_template(screen, t));
  }
  EXPECT_EQ(find_image_file(t.filename), "");
  EXPECT_EQ(log_lines_with("tpl0000000000001.png"), 1);
}

// A template file whose header claims a huge image is refused from its
// header, said once, and never matches (the decoder would abort the node).
TEST_F(MatcherTest, ImageThatLiesAboutItsSizeIsRefusedOnce) {
  ASSERT_TRUE(write_file_atomic(dir_.file("tpl0000000000002.png"), testing::LyingPng(60000, 60000)));
  Screen screen(texture({960, 540}, 5));
  Template t("tpl0000000000002.png", {0.1, 0.1});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(template_image(t.filename), nullptr);
    EXPECT_FALSE(find_template(screen, t));
  }
  EXPECT_EQ(log_lines_with("60000x60000, larger than 8192x8192"), 1);
}

TEST_F(MatcherTest, ImageIsLoadedOnceUntilCleared) {
  save(dir_.path(), "a.png", texture({20, 10}, 1));
  const cv::Mat* first = template_image("a.png");
  ASSERT_NE(first, nullptr);
  cv::Mat before = first->clone();
  save(dir_.path(), "a.png", texture({20, 10}, 2));
  EXPECT_EQ(template_image("a.png"), first);
  EXPECT_EQ(cv::norm(*first, before, cv::NORM_INF), 0);
  clear_template_images();
  const cv::Mat* again = template_image("a.png");
  ASSERT_NE(again, nullptr);
  EXPECT_GT(cv::norm(*again, before, cv::NORM_INF), 0);
  ASSERT_NE(template_grey("a.png"), nullptr);
  EXPECT_EQ(template_grey("a.png")->type(), CV_8UC1);
}

// The hand-written score map against OpenCV's own, over sub-areas whose
// widths are not multiples of the eight-wide blocks, and on a flat stretch.
TEST(ScoreMapTest, AgreesWithMatchTemplate) {
  cv::Mat img = texture({97, 61}, 21);
  cv::Mat grey;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  grey(cv::Rect(0, 40, 50, 21)).setTo(77);
  cv::Mat px, sum, sqsum;
  grey.convertTo(px, CV_32F);
  cv::integral(px, sum, sqsum, CV_64F, CV_64F);

  struct Case { cv::Rect pattern; cv::Rect positions; };
  const Case cases[] = {
      {{10, 5, 13, 7}, {0, 0, 97 - 13 + 1, 61 - 7 + 1}},  // every position
      {{30, 20, 9, 9}, {25, 15, 11, 9}},                 // a window inside
      {{60, 30, 20, 11}, {3, 30, 7, 20}},                // narrower than one block
      {{2, 2, 16, 8}, {0, 0, 82, 54}},
  };
  for (const auto& c : cases) {
    scoring::Pattern p = scoring::make_pattern(grey(c.pattern), 0);
    cv::Mat mine = scoring::score_map(px, sum, sqsum, c.positions, p);
    cv::Mat theirs;
    cv::matchTemplate(grey, grey(c.pattern), theirs, cv::TM_CCOEFF_NORMED);
    cv::Mat expected = theirs(c.positions);
    ASSERT_EQ(mine.size(), expected.size());
    for (int y = 0; y < mine.rows; ++y) {
      for (int x = 0; x < mine.cols; ++x) {
        // OpenCV gives flat windows 0 too, but rounds near-flat ones its own way.
        cv::Rect win(c.positions.x + x, c.positions.y + y, c.pattern.width, c.pattern.height);
        cv::Scalar mean, sd;
        cv::meanStdDev(grey(win), mean, sd);
        if (sd[0] < 1) continue;
        ASSERT_NEAR(mine.at<float>(y, x), expected.at<float>(y, x), 1e-3) << c.pattern << " at " << x << "," << y;
      }
    }
  }
}

TEST(RecordPosTest, PixelIsMeasuredInLayoutWidthsFromTheCentre) {
  struct Case { double x, y; int w, h; double px, py; };
  const Case cases[] = {
      {0, 0, 960, 540, 480, 270},
      {-0.5, -0.28125, 960, 540, 0, 0},
      {0.5, 0.28125, 960, 540, 960, 540},
      {-0.004, 0.158, 960, 540, 476.16, 421.68},
      {-0.004, 0.158, 1920, 1080, 952.32, 843.36},
      {0.25, 0.1, 1280, 720, 960, 488},  // y scales by the width too
      {0.25, 0.1, 1280, 800, 960, 528},  // taller than 16:9: still the width
      {0.1, 0.5, 1170, 2532, 702, 1851},  // upright: the width
      // Wider than 16:9: the 16:9 area of the height, centred.
      {0, 0.226, 2532, 1170, 1266, 585 + 0.226 * 2080},
      {-0.5, 0.28125, 2532, 1170, 226, 1170},
      {0.5, -0.28125, 2400, 1080, 2160, 0},
  };
  for (const auto& c : cases) {
    auto [px, py] = record_pos_to_pixel({c.x, c.y}, c.w, c.h);
    EXPECT_NEAR(px, c.px, 1e-9) << c.x << "," << c.y << " on " << c.w;
    EXPECT_NEAR(py, c.py, 1e-9) << c.x << "," << c.y << " on " << c.w;
  }
}

// A screen wider than the recording's 16:9 shows the recorded layout centred
// and scaled by its height, with other things at the sides: the template is
// found there, at its recorded position's pixel, at the scaled size.
TEST_F(MatcherTest, AWideScreenIsMatchedOnItsCentred16By9Area) {
  const cv::Mat recording = texture({1136, 640}, 21);
  const cv::Rect cut(600, 560, 80, 40);  // low: 0.246 of the width below the centre
  save(dir_.path(), "low.png", recording(cut));
  const std::pair<double, double> pos{(cut.x + 40 - 568) / 1136.0, (cut.y + 20 - 320) / 1136.0};
  struct Case { int w, h; };
  for (const Case c : {Case{2532, 1170}, Case{2400, 1080}, Case{1136, 640}, Case{1704, 960}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const double l = layout_width(c.w, c.h), f = l / 1136;
    cv::Mat device = texture({c.w, c.h}, 22), area;
    cv::resize(recording, area, cv::Size(static_cast<int>(std::lround(l)), c.h), 0, 0, cv::INTER_LINEAR);
    area.copyTo(device(cv::Rect((c.w - area.cols) / 2, 0, area.cols, area.rows)));
    Screen screen(device);
    auto m = find_template(screen, Template("low.png", pos, {1136, 640}));
    ASSERT_TRUE(m);
    auto [px, py] = record_pos_to_pixel(pos, c.w, c.h);
    EXPECT_NEAR(m->x, px, 2);
    EXPECT_NEAR(m->y, py, 2);
    EXPECT_NEAR(m->box.width, 80 * f, 2);
    EXPECT_GT(m->score, 0.9);
  }
}

TEST(TemplateTest, ReprShowsWhatDiffersFromTheDefaults) {
  Template plain("tplA.png");
  EXPECT_EQ(plain.repr(), "Template(tplA.png, res=960x540)");
  EXPECT_EQ(make_template("tplB.png", {-0.004, 0.158})->repr(), "Template(tplB.png, pos=(-0.004, 0.158), res=960x540)");
  EXPECT_EQ(make_template("tplC.png", {0.354, -0.164}, {2560, 1440}, 0.9, 9, true)->repr(),
            "Template(tplC.png, pos=(0.354, -0.164), res=2560x1440, threshold=0.9, target_pos=9, rgb=True)");
}

// The grid points of a match: corners, edge middles and the centre, on the
// device's pixels whatever the template's resolution.
TEST_F(MatcherTest, TargetPosPicksTheGridPointOfTheMatchedBox) {
  cv::Mat frame = texture({960, 540}, 11);
  const cv::Rect cut(300, 200, 60, 30);
  save(dir_.path(), "t.png", frame(cut));
  const double cx = cut.x + cut.width / 2.0, cy = cut.y + cut.height / 2.0;
  const std::pair<double, double> pos{(cx - 480) / 960, (cy - 270) / 960};

  struct Case { int target_pos; double dx, dy; };  // offsets from the top-left in box sizes
  const Case cases[] = {{1, 0, 0},   {2, 0.5, 0},   {3, 1, 0},   {4, 0, 0.5},  {5, 0.5, 0.5}, {6, 1, 0.5},
                        {7, 0, 1},   {8, 0.5, 1},   {9, 1, 1},   {0, 0.5, 0.5}, {10, 0.5, 0.5}};
  for (int scale : {1, 2}) {
    cv::Mat device;
    cv::resize(frame, device, frame.size() * scale, 0, 0, cv::INTER_LINEAR);
    Screen screen(device);
    for (const auto& c : cases) {
      Template t("t.png", pos);
      t.target_pos = c.target_pos;
      auto m = find_template(screen, t);
      ASSERT_TRUE(m) << "target_pos " << c.target_pos << " scale " << scale;
      EXPECT_NEAR(m->x, (cut.x + c.dx * cut.width) * scale, 1.0 * scale) << c.target_pos;
      EXPECT_NEAR(m->y, (cut.y + c.dy * cut.height) * scale, 1.0 * scale) << c.target_pos;
      EXPECT_NEAR(m->box.width, cut.width * scale, 1) << c.target_pos;
      EXPECT_GT(m->score, 0.9);
    }
  }
}

TEST_F(MatcherTest, UnusableTemplatesAndScreensGiveNoMatch) {
  cv::Mat frame = texture({960, 540}, 12);
  save(dir_.path(), "flat.png", cv::Mat(30, 60, CV_8UC3, cv::Scalar(40, 90, 200)));
  save(dir_.path(), "huge.png", texture({1000, 600}, 13));
  save(dir_.path(), "piece.png", frame(cv::Rect(100, 100, 60, 30)));
  Screen screen(frame), empty{cv::Mat()};
  Screen plain(cv::Mat(540, 960, CV_8UC3, cv::Scalar(40, 90, 200)));

  EXPECT_FALSE(find_template(screen, Template("flat.png", {0, 0})));
  EXPECT_FALSE(find_template(plain, Template("flat.png", {0, 0})));  // not "everywhere"
  EXPECT_EQ(log_lines_with("flat.png"), 1);
  EXPECT_FALSE(find_template(screen, Template("huge.png", {0, 0})));
  EXPECT_FALSE(find_template(empty, Template("piece.png", {0, 0})));
  EXPECT_FALSE(find_template(plain, Template("piece.png", {0, 0})));
  Template no_res("piece.png", {0, 0}, {0, 0});
  EXPECT_FALSE(find_template(screen, no_res));
  EXPECT_TRUE(find_template(screen, Template("piece.png", {0, 0})));  // the whole frame finds it
}

// A recording resolution no screen has would scale the screenshot to
// gigabytes: it is refused. And what matching throws (here: no memory for
// the frame at a large resolution) is a miss that is logged, not an escape.
TEST_F(MatcherTest, ResolutionPastAnyScreenAndFailuresInsideAreMisses) {
  cv::Mat frame = texture({960, 540}, 16);
  save(dir_.path(), "giant.png", frame(cv::Rect(100, 100, 60, 30)));
  Screen screen(frame);
  Template giant("giant.png", {0, 0}, {100000, 56250});
  EXPECT_FALSE(find_template(screen, giant));
  EXPECT_FALSE(find_any(screen, {std::make_shared<Template>(giant)}));
  EXPECT_EQ(log_lines_with("no usable resolution"), 1);

  // The child has some 50 MB to spare: far less than a tiny template's search
  // over the frame at 4096 wide takes.
  save(dir_.path(), "tiny.png", frame(cv::Rect(200, 200, 10, 6)));
  int status = testing::RunUnderMemoryCap(testing::kTestMemoryCap, [&] {
    malloc_trim(0);
    std::string statm;
    if (!read_whole_file("/proc/self/statm", &statm)) return 2;
    const rlim_t cap = std::stoull(statm) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (48u << 20);
    rlimit limit{cap, cap};
    setrlimit(RLIMIT_AS, &limit);
    Screen big(frame);
    Template at_bound("tiny.png", {0, 0}, {kMaxScreenSide, kMaxScreenSide * 9 / 16});
    bool missed = !find_template(big, at_bound) && !find_any(big, {std::make_shared<Template>(at_bound)});
    return missed ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_GE(log_lines_with("failed (taken as not found)"), 1);
}

TEST_F(MatcherTest, GreyAndBgraScreensAreTakenAsBgr) {
  cv::Mat frame = texture({960, 540}, 14);
  save(dir_.path(), "piece.png", frame(cv::Rect(500, 300, 60, 30)));
  cv::Mat bgra, grey;
  cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  for (const cv::Mat& m : {bgra, grey}) {
    Screen screen(m);
    EXPECT_EQ(screen.bgr().channels(), 3);
    EXPECT_TRUE(find_template(screen, Template("piece.png", {(530 - 480) / 960.0, (315 - 270) / 960.0})));
  }
}

TEST_F(MatcherTest, FindAnyPrefersTemplatesInTheirWindowsThenTheListOrder) {
  cv::Mat frame = texture({960, 540}, 15);
  save(dir_.path(), "left.png", frame(cv::Rect(100, 100, 60, 30)));
  save(dir_.path(), "right.png", frame(cv::Rect(700, 400, 60, 30)));
  save(dir_.path(), "absent.png", texture({60, 30}, 99));
  Screen screen(frame);
  auto at = [](double x, double y) { return std::make_pair((x - 480) / 960, (y - 270) / 960); };
  auto left_here = std::make_shared<Template>("left.png", at(130, 115));
  auto left_away = std::make_shared<Template>("left.png", at(600, 200));
  auto right_here = std::make_shared<Template>("right.png", at(730, 415));
  auto absent = std::make_shared<Template>("absent.png", at(480, 270));
  auto missing = std::make_shared<Template>("missing.png", at(480, 270));

  struct Case { TemplateList list; std::optional<size_t> index; };
  const Case cases[] = {
      {{missing, absent, right_here}, 2},
      {{left_away, right_here}, 1},   // found in its window beats found elsewhere
      {{left_away, absent}, 0},       // the whole frame when no window holds one
      {{absent, missing, nullptr}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_any(screen, c.list);
    ASSERT_EQ(found.has_value(), c.index.has_value());
    if (found) {
      EXPECT_EQ(found->first, *c.index);
    }
  }
}

}  // namespace
}  // namespace tapforge
