#include "image_decode.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "files.h"
#include "test_support.h"

namespace tapforge {
namespace {

std::string encoded(const cv::Mat& image, const char* ext = ".png") {
  std::vector<uchar> buf;
  cv::imencode(ext, image, buf);
  return std::string(buf.begin(), buf.end());
}

TEST(PngSize, ReadsTheHeaderAndRefusesWhatIsNoPngHeader) {
  const std::string good = encoded(cv::Mat(6, 9, CV_8UC3, cv::Scalar(1, 2, 3)));
  std::string error;
  EXPECT_EQ(png_size(good, &error), cv::Size(9, 6));
  EXPECT_EQ(png_size(testing::LyingPng(60000, 60000), &error), cv::Size(60000, 60000));
  std::string chunk_first = good;
  chunk_first.replace(12, 4, "tEXt");
  struct Case {
    const char* name;
    std::string data;
    const char* says;
  } cases[] = {
      {"empty", "", "not a PNG"},
      {"text", "Error: no display\n", "not a PNG"},
      {"signature only", good.substr(0, 8), "without its header"},
      {"cut header", good.substr(0, 20), "without its header"},
      {"another chunk first", chunk_first, "without its header"},
      {"zero width", testing::LyingPng(0, 10), "impossible size 0x10"},
      {"past int", testing::LyingPng(0x80000000u, 10), "impossible size"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(png_size(c.data, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

TEST(ScreenFrameLimit, TakesEitherOrientationWithAMarginUpTo8192) {
  const SizeLimit phone = screen_frame_limit(1080, 1920);
  EXPECT_TRUE(phone.admits(1920, 1080));
  EXPECT_TRUE(phone.admits(1080, 1920));
  EXPECT_TRUE(phone.admits(2160, 1215));  // a little larger than it says
  EXPECT_FALSE(phone.admits(2560, 1440));
  EXPECT_FALSE(phone.admits(16384, 9216));
  const SizeLimit huge = screen_frame_limit(10000, 20000);
  EXPECT_EQ(huge.long_side, kMaxImageSide);
  EXPECT_EQ(huge.short_side, kMaxImageSide);
  EXPECT_TRUE(SizeLimit{}.admits(8192, 8192));
  EXPECT_FALSE(SizeLimit{}.admits(8193, 2));
}

// Sizes are judged from the header: a PNG past the limit is refused whether
// its pixels are there or not, one within it decodes.
TEST(DecodePng, RefusesLargerThanTheLimitBeforeDecoding) {
  std::string error;
  auto small = decode_png(encoded(cv::Mat(4, 6, CV_8UC3, cv::Scalar(9, 8, 7))), screen_frame_limit(4, 6), &error);
  ASSERT_TRUE(small) << error;
  EXPECT_EQ(small->at<cv::Vec3b>(3, 5), cv::Vec3b(9, 8, 7));

  struct Case {
    const char* name;
    std::string data;
    SizeLimit limit;
    const char* says;
  } cases[] = {
      {"lying header", testing::LyingPng(43008, 24192), {}, "a PNG of 43008x24192, larger than 8192x8192"},
      {"real, past 8192", encoded(cv::Mat(2, 9000, CV_8UC3, cv::Scalar::all(0))), {}, "9000x2, larger than"},
      {"real, past the screen", encoded(cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(0))), screen_frame_limit(6, 4),
       "200x100, larger than 22x20"},
      {"within, but no pixels", testing::LyingPng(20, 10), {}, "does not decode"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_png(c.data, c.limit, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

// Files: a PNG is held to 8192 a side, other formats OpenCV reads still
// load, and nothing throws.
// A JPEG's size comes from its frame header, past the segments before it;
// one that claims more than the limit is not decoded.
TEST(DecodeJpeg, SizeFromTheFrameHeaderAndTheLimitBeforeDecoding) {
  const std::string good = encoded(cv::Mat(30, 50, CV_8UC3, cv::Scalar(10, 200, 30)), ".jpg");
  std::string error;
  EXPECT_EQ(jpeg_size(good, &error), cv::Size(50, 30)) << error;
  ASSERT_TRUE(decode_jpeg(good, SizeLimit{}, &error)) << error;
  EXPECT_FALSE(decode_jpeg(good, screen_frame_limit(20, 10), &error));
  EXPECT_NE(error.find("50x30, larger than"), std::string::npos) << error;

  // FF D8, a comment segment, then a frame header that claims 60000x60000.
  std::string lying("\xFF\xD8\xFF\xFE\x00\x04hi\xFF\xC0\x00\x11\x08\xEA\x60\xEA\x60\x03", 19);
  lying += std::string(12, '\0');
  EXPECT_EQ(jpeg_size(lying, &error), cv::Size(60000, 60000)) << error;
  EXPECT_FALSE(decode_jpeg(lying, SizeLimit{}, &error));
  EXPECT_NE(error.find("60000x60000"), std::string::npos) << error;

  for (const std::string& bad : {std::string(), std::string("\x89PNG\r\n\x1a\n"), good.substr(0, 12),
                                 std::string("\xFF\xD8\xFF\xDA\x00\x02", 6)}) {
    EXPECT_FALSE(jpeg_size(bad, &error));
    EXPECT_FALSE(decode_jpeg(bad, SizeLimit{}, &error));
  }
}

TEST(ReadImageFile, NamesTheFileAndNeverThrows) {
  testing::TempDir dir;
  const cv::Mat image(10, 16, CV_8UC3, cv::Scalar(40, 80, 120));
  ASSERT_TRUE(write_file_atomic(dir.file("good.png"), encoded(image)));
  ASSERT_TRUE(write_file_atomic(dir.file("good.jpg"), encoded(image, ".jpg")));
  ASSERT_TRUE(write_file_atomic(dir.file("lying.png"), testing::LyingPng(60000, 60000)));
  ASSERT_TRUE(write_file_atomic(dir.file("text.png"), "not an image"));
  std::string error;
  auto png = read_image_file(dir.file("good.png"), &error);
  ASSERT_TRUE(png) << error;
  EXPECT_EQ(png->size(), image.size());
  auto jpg = read_image_file(dir.file("good.jpg"), &error);
  ASSERT_TRUE(jpg) << error;
  EXPECT_EQ(jpg->size(), image.size());

  for (const auto& [name, says] : std::vector<std::pair<std::string, std::string>>{
           {"lying.png", "60000x60000, larger than 8192x8192"},
           {"text.png", "does not decode"},
           {"absent.png", "No such file"},
       }) {
    EXPECT_FALSE(read_image_file(dir.file(name), &error)) << name;
    EXPECT_NE(error.find(dir.file(name)), std::string::npos) << error;
    EXPECT_NE(error.find(says), std::string::npos) << name << ": " << error;
  }
}

}  // namespace
}  // namespace tapforge
