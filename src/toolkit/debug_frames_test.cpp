#include "debug_frames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "device.h"
#include "files.h"
#include "log.h"
#include "oxwheel.h"
#include "settings.h"
#include "template.h"
#include "frame_test_support.h"
#include "test_support.h"

namespace tapforge {
namespace {

namespace fs = std::filesystem;
using testing::FrameBackend;
using testing::texture;

// A 960x540 frame with three templates in figdirs: one cut from it, one cut
// and half drowned in other texture (a near miss), one from elsewhere.
class DebugFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_console(false);
    set_log_file(dir_.file("log.txt"));
    Settings::figdirs = {dir_.path()};
    clear_template_images();
    frame_ = texture({960, 540}, 7);
    ASSERT_TRUE(cv::imwrite(dir_.file("here.png"), frame_(here_box_)));
    cv::Mat drowned;
    cv::addWeighted(frame_(near_box_), 0.55, texture(near_box_.size(), 9), 0.45, 0, drowned);
    ASSERT_TRUE(cv::imwrite(dir_.file("near.png"), drowned));
    ASSERT_TRUE(cv::imwrite(dir_.file("away.png"), texture({60, 30}, 11)));
    device_ = std::make_unique<deviceOB>(0, 1, "Fake:///0", std::make_unique<FrameBackend>(frame_));
    tool_ = std::make_unique<OxWheel>("", 0, 1, device_.get());
  }
  void TearDown() override {
    Settings::figdirs.clear();
    clear_template_images();
    set_log_file("");
    set_log_console(true);
  }
  // A template recorded where `box` lies on the 960x540 frame.
  static TemplateRef at(const std::string& file, cv::Rect box) {
    const double cx = box.x + box.width / 2.0, cy = box.y + box.height / 2.0;
    return make_template(file, {(cx - 480) / 960, (cy - 270) / 960});
  }
  // Looks for all three on one screenshot, the one present last, so that
  // every window is searched before it is found.
  void look_for_all() {
    auto [found, order] = tool_->存在任一张图({at("near.png", near_box_), at("away.png", {400, 100, 60, 30}),
                                              at("here.png", here_box_)});
    ASSERT_TRUE(found);
  }
  // The look for one file in the record.
  const Look& look(const std::string& name) {
    for (const auto& l : tool_->looks.looks())
      if (l.name == name) return l;
    static const Look none;
    ADD_FAILURE() << "no look for " << name;
    return none;
  }

  testing::TempDir dir_;
  cv::Mat frame_;
  const cv::Rect here_box_{600, 300, 80, 40};
  const cv::Rect near_box_{150, 350, 80, 40};
  std::unique_ptr<deviceOB> device_;
  std::unique_ptr<OxWheel> tool_;
};

bool near_rect(const cv::Rect& a, const cv::Rect& b, int slack) {
  return std::abs(a.x - b.x) <= slack && std::abs(a.y - b.y) <= slack && std::abs(a.width - b.width) <= slack &&
         std::abs(a.height - b.height) <= slack;
}

// The record keeps every template of a look with where it scored best: the
// found one at its place, the near miss at its place with its lower score,
// the absent one somewhere below the threshold.
TEST_F(DebugFrameTest, RecordKeepsBoxesAndBestScoresOfHitsAndMisses) {
  look_for_all();
  ASSERT_EQ(tool_->looks.looks().size(), 3u);
  const Look& here = look("here.png");
  EXPECT_TRUE(here.found);
  ASSERT_TRUE(here.box);
  EXPECT_TRUE(near_rect(*here.box, here_box_, 1)) << *here.box;
  EXPECT_GT(here.score, 0.95);

  const Look& near = look("near.png");
  EXPECT_FALSE(near.found);
  ASSERT_TRUE(near.box);
  EXPECT_TRUE(near_rect(*near.box, near_box_, 2)) << *near.box;
  EXPECT_GT(near.score, 0.5) << near.score;
  EXPECT_LT(near.score, near.threshold);

  const Look& away = look("away.png");
  EXPECT_FALSE(away.found);
  ASSERT_TRUE(away.box);
  EXPECT_LT(away.score, away.threshold);
  EXPECT_EQ(tool_->looks.frame().size(), frame_.size());
}

// A look on a new frame starts the record afresh; looks on one frame add up,
// up to the cap, oldest dropped.
TEST_F(DebugFrameTest, RecordFollowsTheFrame) {
  look_for_all();
  const uint64_t first = tool_->looks.serial();
  device_->drop_frame();  // the next look takes a new screenshot
  EXPECT_TRUE(tool_->exists(at("here.png", here_box_)));
  EXPECT_NE(tool_->looks.serial(), first);
  ASSERT_EQ(tool_->looks.looks().size(), 1u);

  LookRecord r;
  cv::Mat a(10, 10, CV_8UC3, cv::Scalar::all(0));
  auto named = [](const std::string& name) {
    Look l;
    l.name = name;
    return l;
  };
  for (size_t i = 0; i < LookRecord::kMaxLooks + 5; ++i) r.note(a, named(std::to_string(i)));
  EXPECT_EQ(r.looks().size(), LookRecord::kMaxLooks);
  EXPECT_EQ(r.looks().front().name, "5");
  const uint64_t s = r.serial();
  r.note(a.clone(), named("new"));
  EXPECT_EQ(r.looks().size(), 1u);
  EXPECT_GT(r.serial(), s);
}

// The drawing: a green box where a template was found, a red one where one
// was missed, and the device's pixels everywhere else.
TEST_F(DebugFrameTest, DrawnFrameShowsFoundGreenMissedRedAndOnlyTheScreen) {
  look_for_all();
  // The hit and the near miss (the absent one's box may lie anywhere).
  LookRecord two;
  two.note(tool_->looks.frame(), look("here.png"));
  two.note(tool_->looks.frame(), look("near.png"));
  const cv::Mat drawn = draw_looks(two);
  ASSERT_EQ(drawn.size(), frame_.size());
  const auto& looks = two.looks();
  const cv::Rect found = *looks[0].box, missed = *looks[1].box;
  // The middle of the left edge: on the box line, away from the label.
  const cv::Vec3b g = drawn.at<cv::Vec3b>(found.y + found.height / 2, found.x);
  const cv::Vec3b r = drawn.at<cv::Vec3b>(missed.y + missed.height / 2, missed.x);
  EXPECT_EQ(g, cv::Vec3b(0, 200, 0));
  EXPECT_EQ(r, cv::Vec3b(0, 0, 255));
  // Inside a box, and far from every box and label, the screen is untouched.
  EXPECT_EQ(drawn.at<cv::Vec3b>(found.y + found.height / 2, found.x + found.width / 2),
            frame_.at<cv::Vec3b>(found.y + found.height / 2, found.x + found.width / 2));
  cv::Mat mask(frame_.size(), CV_8U, cv::Scalar(0));
  for (const auto& l : looks) cv::rectangle(mask, *l.box + cv::Size(400, 40) - cv::Point(40, 30), 255, cv::FILLED);
  cv::Mat diff;
  cv::absdiff(drawn, frame_, diff);
  cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
  diff.setTo(0, mask);
  EXPECT_EQ(cv::countNonZero(diff), 0);
  // The record's own frame is left as the device showed it.
  cv::Mat same;
  cv::absdiff(tool_->looks.frame(), frame_, same);
  EXPECT_EQ(cv::countNonZero(same.reshape(1)), 0);
  EXPECT_TRUE(draw_looks(LookRecord()).empty());
}

TEST(RequestOperation, NamesTheWriterAsAFileNamePart) {
  struct Case {
    std::string request, operation;
  } cases[] = {
      {"RUN:无法打开游戏, 可能闪退", "RUN-无法打开游戏"},
      {"set_timelimit:单人进入对战房间.运行.11.次...........超时", "set_timelimit-单人进入对战房间"},
      {"[RUN.check_run_status]失败:存在[VEXA.0.重新登录FILE.txt]", "RUN.check_run_status-存在"},
      {"check_run_status:[TestBody]失败:无法connect", "check_run_status"},
      {"no colon at all", "no_colon_at_all"},
      {"a/b\\c:x/y", "a_b_c-x_y"},
      {"../../etc/passwd:x", "___etc_passwd-x"},
      {".hidden:x", "hidden-x"},
      {":only a body", "only"},
      {":", "request"},
      {"", "request"},
      {"bad\xff\xfe utf8:x", "bad___utf8-x"},
      // Only well-formed UTF-8 stays: no overlong form (a hidden '/'), no
      // surrogate, nothing past U+10FFFF, no character cut short.
      {"a\xc0\xafz:x", "a__z-x"},
      {"a\xe0\x80\xafz:x", "a___z-x"},
      {"a\xed\xa0\x80z:x", "a___z-x"},
      {"a\xf4\x90\x80\x80z:x", "a____z-x"},
      {"a\xe7\x99:x", "a__-x"},
      {"\xf0\x9f\x98\x80:x", "\xf0\x9f\x98\x80-x"},
      // Nor characters that hide or reorder what a listing shows: a right-to-left
      // override, a left-to-right isolate, a C1 control, a line separator.
      {"RUN\xe2\x80\xaegpj.exe:x", "RUN_gpj.exe-x"},
      {"RUN\xe2\x81\xa6z:x", "RUN_z-x"},
      {"RUN\xc2\x85z:x", "RUN_z-x"},
      {"RUN\xe2\x80\xa8z:x", "RUN_z-x"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_operation(c.request), c.operation) << c.request;
  // Long names are cut on a character boundary.
  std::string longest;
  for (int i = 0; i < 40; ++i) longest += "长";
  const std::string cut = request_operation(longest + ":" + longest);
  EXPECT_LE(cut.size(), 48u);
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_TRUE(is_debug_frame_name("20261215-100000-" + cut + ".jpg"));
}

TEST(DebugFrameName, OnlyTheFrameFormIsAFrame) {
  for (const char* yes : {"20261215-100000-登录游戏.jpg", "20261215-100000-x-2.jpg"})
    EXPECT_TRUE(is_debug_frame_name(yes)) << yes;
  for (const char* no : {"notes.txt", "20261215-100000-x.png", "2026121-100000-xx.jpg", "20261215_100000-x.jpg",
                         "20261215-100000-.jpg", "x20261215-100000-a.jpg", "20261215-100000-a/b.jpg"})
    EXPECT_FALSE(is_debug_frame_name(no)) << no;
}

// Many requests: the folder never holds more than its count or its size,
// the newest frames stay, the oldest go first, and nothing that is not a
// frame is touched.
TEST_F(DebugFrameTest, FolderCapHoldsOverManyRequests) {
  look_for_all();
  DebugFolder folder{dir_.file("debug/node0"), 5, 1LL << 30};
  double now = *parse_local_time("2026-12-15 10:00:00");
  std::vector<std::string> saved;
  for (int i = 0; i < 30; ++i) {
    auto path = save_debug_frame(folder, tool_->looks, "op" + std::to_string(i) + ":request", now + i);
    ASSERT_TRUE(path);
    saved.push_back(fs::path(*path).filename().string());
    if (i == 0) {
      ASSERT_TRUE(write_file_atomic(path_join(folder.dir, "notes.txt"), "mine"));
    }
    auto frames = list_debug_frames(folder.dir);
    ASSERT_LE(frames.size(), 5u);
    EXPECT_EQ(frames.back().name, saved.back());
  }
  EXPECT_EQ(saved[0], "20261215-100000-op0-request.jpg");
  auto frames = list_debug_frames(folder.dir);
  std::vector<std::string> names;
  for (const auto& f : frames) names.push_back(f.name);
  EXPECT_EQ(names, std::vector<std::string>(saved.end() - 5, saved.end()));
  EXPECT_TRUE(file_exists(path_join(folder.dir, "notes.txt")));

  // By size: room for two frames and a half keeps two.
  const long long one = frames.back().bytes;
  folder.keep = 100;
  folder.max_bytes = one * 5 / 2;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(save_debug_frame(folder, tool_->looks, "size:x", now + 100 + i));
  frames = list_debug_frames(folder.dir);
  long long total = 0;
  for (const auto& f : frames) total += f.bytes;
  EXPECT_LE(total, folder.max_bytes);
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames.back().name, "20261215-100145-size-x.jpg");

  // Two requests in one second keep both; a frame larger than the cap is not written.
  ASSERT_TRUE(save_debug_frame(folder, tool_->looks, "same:x", now + 200));
  auto again = save_debug_frame(folder, tool_->looks, "same:x", now + 200);
  ASSERT_TRUE(again);
  EXPECT_EQ(fs::path(*again).filename().string(), "20261215-100320-same-x-2.jpg");
  folder.max_bytes = one / 2;
  EXPECT_FALSE(save_debug_frame(folder, tool_->looks, "huge:x", now + 300));
  folder.keep = 0;
  folder.max_bytes = 1LL << 30;
  EXPECT_FALSE(save_debug_frame(folder, tool_->looks, "off:x", now + 301));
  EXPECT_FALSE(save_debug_frame(folder, LookRecord(), "nothing:x", now + 302));
}

// A frame that cannot be removed (another user's in a shared folder, one
// made immutable) is passed over: the newer ones are trimmed all the same,
// and the frame just saved is never the one that goes.
TEST_F(DebugFrameTest, TrimmingPassesOverAFrameItCannotRemove) {
  const std::string d = dir_.file("frames");
  fs::create_directories(d);
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    names.push_back(fmt::format("20261215-10000{}-x.jpg", i));
    ASSERT_TRUE(write_file_atomic(path_join(d, names.back()), "jpeg"));
    fs::last_write_time(path_join(d, names.back()), fs::file_time_type::clock::now() + std::chrono::seconds(i));
  }
  const std::set<std::string> stuck = {path_join(d, names[0]), path_join(d, names[2])};
  auto remove = [&](const std::string& path) { return !stuck.count(path) && removefile(path); };
  auto left = [&] {
    std::vector<std::string> out;
    for (const auto& f : list_debug_frames(d)) out.push_back(f.name);
    return out;
  };
  trim_debug_folder({d, 3, 1LL << 30}, "", remove);
  EXPECT_EQ(left(), (std::vector<std::string>{names[0], names[2], names[5]}));
  // Only stuck frames and the one just saved are left: it stays, over the cap.
  trim_debug_folder({d, 1, 1LL << 30}, names[5], remove);
  EXPECT_EQ(left(), (std::vector<std::string>{names[0], names[2], names[5]}));
}

// A frame shows the device's screen: readable by its owner only, and so are
// the folders made for it.
TEST_F(DebugFrameTest, FramesAndTheirFoldersAreTheOwnersOnly) {
  look_for_all();
  const mode_t old = umask(022);
  auto path = save_debug_frame({dir_.file("debug/node0"), 5, 1LL << 30}, tool_->looks, "op:x",
                               *parse_local_time("2026-12-15 10:00:00"));
  umask(old);
  ASSERT_TRUE(path);
  const std::pair<std::string, unsigned> wanted[] = {
      {*path, 0600u}, {dir_.file("debug/node0"), 0700u}, {dir_.file("debug"), 0700u}};
  for (const auto& [file, mode] : wanted) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, mode) << file;
  }
}

// A symlink of the frame form, or a folder, is not a frame: never listed
// (so never served), never counted, never removed.
TEST_F(DebugFrameTest, ListingSkipsLinksAndFolders) {
  const std::string d = dir_.file("frames");
  fs::create_directories(d + "/20261215-100000-dir.jpg");
  ASSERT_TRUE(write_file_atomic(dir_.file("outside.jpg"), "secret"));
  fs::create_symlink(dir_.file("outside.jpg"), d + "/20261215-100001-link.jpg");
  ASSERT_TRUE(write_file_atomic(d + "/20261215-100002-real.jpg", "jpeg"));
  auto frames = list_debug_frames(d);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].name, "20261215-100002-real.jpg");
  trim_debug_folder({d, 0, 0});
  EXPECT_TRUE(list_debug_frames(d).empty());
  EXPECT_TRUE(fs::is_symlink(d + "/20261215-100001-link.jpg"));
  EXPECT_TRUE(file_exists(dir_.file("outside.jpg")));
}

}  // namespace
}  // namespace tapforge
