#include "live_frame.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include "files.h"
#include "log.h"
#include "test_support.h"

namespace tapforge {
namespace {

cv::Mat frame(unsigned char shade) { return cv::Mat(540, 960, CV_8UC3, cv::Scalar(shade, shade, shade)); }

// The shade of the picture on disc, or -1 when there is none.
int shade_on_disc(const std::string& path) {
  cv::Mat m = cv::imread(path);
  return m.empty() ? -1 : m.at<cv::Vec3b>(m.rows / 2, m.cols / 2)[0];
}

// However often a node looks, the picture is written at most once per
// interval, on the toolkit clock, and the last frame offered is what shows
// after the next write.
TEST(LiveFrameTest, WritesAtMostOncePerIntervalOnTheClock) {
  testing::ManualClockScope clock;
  testing::TempDir dir;
  LiveFrame live(dir.file("live.jpg"), 10);
  struct Step {
    double advance;
    unsigned char shade;
    bool writes;
  } steps[] = {
      {0, 10, true},     // the first frame at once
      {1, 60, false},    // looks within the interval are passed over
      {8.9, 110, false},
      {0.1, 160, true},  // 10 s after the first write
      {9.99, 210, false},
      {30, 250, true},   // a pause does not queue writes up
      {0, 20, false},
  };
  int expected_shade = -1;
  for (const auto& s : steps) {
    clock.clock().advance(s.advance);
    EXPECT_EQ(live.offer(frame(s.shade)), s.writes) << "at " << now() - testing::ManualClockScope::DefaultStart();
    if (s.writes) expected_shade = s.shade;
    EXPECT_NEAR(shade_on_disc(live.path()), expected_shade, 3);
  }
  EXPECT_EQ(live.written_at(), now());

  // Small, and the owner's only.
  cv::Mat on_disc = cv::imread(live.path());
  EXPECT_EQ(on_disc.cols, kLiveFrameWidth);
  EXPECT_EQ(on_disc.rows, 180);
  struct stat st {};
  ASSERT_EQ(stat(live.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LiveFrameTest, OffWritesNothing) {
  testing::ManualClockScope clock;
  testing::TempDir dir;
  LiveFrame off(dir.file("live.jpg"), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(off.offer(frame(100)));
    clock.clock().advance(60);
  }
  EXPECT_FALSE(file_exists(off.path()));
  EXPECT_FALSE(LiveFrame().offer(frame(100)));
}

// A folder that cannot take the file is not tried again at every look.
TEST(LiveFrameTest, FailedWriteWaitsItsIntervalToo) {
  testing::ManualClockScope clock;
  testing::TempDir dir;
  testing::LogCapture log;
  LiveFrame live(dir.file("missing/live.jpg"), 5);
  EXPECT_FALSE(live.offer(frame(100)));
  EXPECT_TRUE(log.has("live.jpg")) << log.text();
  ASSERT_TRUE(make_private_dirs(dir.file("missing"), nullptr));
  clock.clock().advance(4);
  EXPECT_FALSE(live.offer(frame(100)));
  EXPECT_FALSE(file_exists(live.path()));
  clock.clock().advance(1);
  EXPECT_TRUE(live.offer(frame(100)));
  EXPECT_TRUE(file_exists(live.path()));
}

}  // namespace
}  // namespace tapforge
