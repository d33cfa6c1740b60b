#include "device_answers.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

namespace tapforge {
namespace {

void put32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A w x h RGBA frame whose pixel (x, y) is (x, y, 7, 255), as screencap sends it.
std::string raw_frame(uint32_t w, uint32_t h, uint32_t format = 1, bool colour_space = false) {
  std::string s;
  put32(&s, w);
  put32(&s, h);
  put32(&s, format);
  if (colour_space) put32(&s, 1);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) s += {static_cast<char>(x), static_cast<char>(y), 7, static_cast<char>(255)};
  return s;
}

TEST(RawScreencap, DecodesBothHeaderSizesToBgr) {
  for (bool colour_space : {false, true}) {
    std::string error;
    auto frame = decode_raw_screencap(raw_frame(5, 3, 1, colour_space), &error);
    ASSERT_TRUE(frame) << error;
    EXPECT_EQ(frame->cols, 5);
    EXPECT_EQ(frame->rows, 3);
    EXPECT_EQ(frame->type(), CV_8UC3);
    EXPECT_EQ(frame->at<cv::Vec3b>(2, 4), cv::Vec3b(7, 2, 4));  // B, G, R
  }
}

TEST(RawScreencap, RefusesMalformedFrames) {
  std::string ok = raw_frame(4, 4);
  std::string huge;
  put32(&huge, 100000);
  put32(&huge, 100000);
  put32(&huge, 1);
  std::string overflow;  // a gigabyte announced, none sent
  put32(&overflow, 16384);
  put32(&overflow, 16384);
  put32(&overflow, 1);
  struct Case {
    const char* name;
    std::string data;
    const char* says;
  } cases[] = {
      {"empty", "", "less than its header"},
      {"header only", ok.substr(0, 12), "truncated"},
      {"truncated", ok.substr(0, ok.size() - 1), "truncated"},
      {"extra bytes", ok + "xyz", "not a 4x4 frame"},
      {"zero width", raw_frame(0, 4), "impossible size"},
      {"huge", huge, "impossible size"},
      {"overflow", overflow, "truncated"},
      {"not RGBA", raw_frame(4, 4, 4), "pixel format 4"},
      {"text instead", "/system/bin/sh: screencap: not found\n", "impossible size"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(decode_raw_screencap(c.data, &error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

TEST(PngScreencap, DecodesAPngAndRefusesOtherBytes) {
  cv::Mat img(6, 9, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<uchar> png;
  cv::imencode(".png", img, png);
  std::string data(png.begin(), png.end());
  std::string error;
  auto frame = decode_png_screencap(data, &error);
  ASSERT_TRUE(frame) << error;
  EXPECT_EQ(frame->size(), img.size());
  EXPECT_EQ(frame->at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));

  EXPECT_FALSE(decode_png_screencap("", &error));
  EXPECT_FALSE(decode_png_screencap("Error: no display\n", &error));
  EXPECT_NE(error.find("not answer a PNG"), std::string::npos);
  EXPECT_FALSE(decode_png_screencap(data.substr(0, 40), &error));  // cut inside the image
  EXPECT_NE(error.find("does not decode"), std::string::npos);
}

TEST(FocusedPackage, ReadsTheFocusLines) {
  struct Case {
    const char* name;
    const char* dumpsys;
    const char* package;
  } cases[] = {
      {"current focus", "  mCurrentFocus=Window{1a2b3c u0 com.tencent.tmgp.sgame/com.tencent.tmgp.sgame.SGameActivity}\n",
       "com.tencent.tmgp.sgame"},
      {"null focus, focused app",
       "  mCurrentFocus=null\n  mFocusedApp=ActivityRecord{5f u0 com.android.launcher3/.Launcher t12}\n",
       "com.android.launcher3"},
      {"system window, focused app",
       "  mCurrentFocus=Window{9 u0 StatusBar}\r\n  mFocusedApp=ActivityRecord{7 u0 com.a.b/.Main t3}\r\n", "com.a.b"},
      {"null everywhere", "  mCurrentFocus=null\n  mFocusedApp=null\n", ""},
      {"a package that is not a name", "  mCurrentFocus=Window{1 u0 com.x;reboot/.A}\n", ""},
      {"unclosed record", "  mCurrentFocus=Window{1 u0 com.a.b/.A\n", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    auto pkg = focused_package(c.dumpsys, &error);
    ASSERT_TRUE(pkg) << c.name << ": " << error;
    EXPECT_EQ(*pkg, c.package) << c.name;
  }
}

TEST(FocusedPackage, NoFocusLineIsAnError) {
  for (const char* text : {"", "WINDOW MANAGER WINDOWS (dumpsys window windows)\n  Window #0 ...\n",
                           "Can't find service: window\n"}) {
    std::string error;
    EXPECT_FALSE(focused_package(text, &error)) << text;
    EXPECT_NE(error.find("no mCurrentFocus"), std::string::npos);
  }
}

TEST(WmSize, PrefersTheOverrideAndRefusesGarbage) {
  std::string error;
  EXPECT_EQ(parse_wm_size("Physical size: 1080x1920\n", &error), std::make_pair(1080, 1920));
  EXPECT_EQ(parse_wm_size("Physical size: 1080x2400\r\nOverride size: 720x1600\r\n", &error),
            std::make_pair(720, 1600));
  for (const char* bad : {"", "Physical size: x\n", "Physical size: 1080 x 1920\n", "Physical size: 0x10\n",
                          "Physical size: 99999999999x1\n", "cmd: Can't find service: window\n"}) {
    EXPECT_FALSE(parse_wm_size(bad, &error)) << bad;
  }
}

TEST(PackageName, AcceptsJavaNamesOnly) {
  for (const char* good : {"com.tencent.tmgp.sgame", "com.tencent.gamehelper.smoba", "a.b", "com.x_y.Z9"})
    EXPECT_TRUE(valid_package_name(good)) << good;
  for (const char* bad : {"", "sgame", ".com.a", "com.a.", "com..a", "com.1a", "com.a;reboot", "com.a b",
                          "com.a'", "com.a/../b", "-p.com", "com.a\n"})
    EXPECT_FALSE(valid_package_name(bad)) << bad;
}

TEST(DeviceAnswers, PmMonkeyAndUiautomator) {
  EXPECT_TRUE(pm_path_found("package:/data/app/~~x==/com.a.b-1/base.apk\n"));
  EXPECT_FALSE(pm_path_found(""));
  EXPECT_FALSE(pm_path_found("Error: package com.a.b not found\n"));

  EXPECT_TRUE(monkey_started("  bash arg: -p\nEvents injected: 1\n## Network stats: elapsed time=10ms\n"));
  EXPECT_FALSE(monkey_started("** No activities found to run, monkey aborted.\n"));
  EXPECT_FALSE(monkey_started(""));

  std::string error;
  EXPECT_EQ(uiautomator_dump_path("UI hierchary dumped to: /sdcard/window_dump.xml\n", &error),
            "/sdcard/window_dump.xml");
  EXPECT_FALSE(uiautomator_dump_path("ERROR: could not get idle state.\n", &error));
  EXPECT_NE(error.find("could not get idle state"), std::string::npos);
  EXPECT_FALSE(uiautomator_dump_path("UI hierchary dumped to: /sdcard/x.xml;reboot\n", &error));
  EXPECT_FALSE(uiautomator_dump_path("UI hierchary dumped to: relative.xml\n", &error));
}

}  // namespace
}  // namespace tapforge
