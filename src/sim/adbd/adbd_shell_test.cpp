#include "adbd_shell.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "adb_test_support.h"
#include "test_support.h"
#include "trace.h"

namespace kelvane::sim {
namespace {

TEST(SplitCommandLine, SplitsAsShDoes) {
  struct Case {
    const char* line;
    std::vector<std::vector<std::string>> words;  // per command
  } cases[] = {
      {"screencap '-p'", {{"screencap", "-p"}}},
      {"echo 'a b' \"c d\" e\\ f", {{"echo", "a b", "c d", "e f"}}},
      {"echo \"say \\\"hi\\\"\" 'it''s'", {{"echo", "say \"hi\"", "its"}}},
      {"input tap 1 2; echo __rc=$?", {{"input", "tap", "1", "2"}, {"echo", std::string("__rc=") + kLastStatus}}},
      {"a && b || c;", {{"a"}, {"b"}, {"c"}}},
      {"echo $(reboot)x", {}},  // command substitution is refused below
      {"  ", {{}}},
  };
  for (const auto& c : cases) {
    std::string error;
    auto cmds = split_command_line(c.line, &error);
    if (c.words.empty()) {
      EXPECT_FALSE(cmds) << c.line;
      continue;
    }
    ASSERT_TRUE(cmds) << c.line << ": " << error;
    ASSERT_EQ(cmds->size(), c.words.size()) << c.line;
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ((*cmds)[i].words, c.words[i]) << c.line;
  }
}

TEST(SplitCommandLine, ReadsRedirections) {
  std::string error;
  auto cmds = split_command_line("screencap 2>/dev/null >/sdcard/a.raw 2>&1", &error);
  ASSERT_TRUE(cmds) << error;
  const auto& r = (*cmds)[0].redirects;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].fd, 2);
  EXPECT_EQ(r[0].target, "/dev/null");
  EXPECT_EQ(r[1].fd, 1);
  EXPECT_EQ(r[1].target, "/sdcard/a.raw");
  EXPECT_EQ(r[2].target, "&1");
  // A quoted "2" is a word, not a descriptor.
  cmds = split_command_line("echo '2'>/sdcard/x", &error);
  ASSERT_TRUE(cmds);
  EXPECT_EQ((*cmds)[0].words, (std::vector<std::string>{"echo", "2"}));
  EXPECT_EQ((*cmds)[0].redirects[0].fd, 1);
}

TEST(SplitCommandLine, RefusesWhatItDoesNotRun) {
  for (const char* bad : {"ls | sh", "reboot &", "cat < /x", "echo `id`", "echo 'open", "echo \"open",
                          "; echo", "echo a && && b", "echo >", "echo > ; x"}) {
    std::string error;
    EXPECT_FALSE(split_command_line(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

class DeviceShellTest : public ::testing::Test {
 protected:
  DeviceShellTest() {
    std::string error;
    auto scenario = parse_scenario(std::string("device: {resolution: [320, 180]}\n") + testing::kTwoScreenGame,
                                   "test.yaml", &error);
    EXPECT_TRUE(scenario) << error;
    sim_ = Simulator::Create(std::move(*scenario), dir_.file("trace.jsonl"), &error);
    shell_ = std::make_unique<DeviceShell>(sim_);
  }
  std::string out(const std::string& line) { return shell_->run(line).output; }

  tapforge::testing::ManualClockScope clock_;
  tapforge::testing::TempDir dir_;
  std::shared_ptr<Simulator> sim_;
  std::unique_ptr<DeviceShell> shell_;
};

TEST_F(DeviceShellTest, AnswersTheCommandsTheBackendSends) {
  const std::string pkg = "com.tencent.tmgp.sgame";
  EXPECT_EQ(out("echo ok"), "ok\n");
  EXPECT_EQ(out("wm size"), "Physical size: 180x320\n");
  EXPECT_EQ(out("pm path " + pkg), "package:/data/app/" + pkg + "-1/base.apk\n");
  EXPECT_EQ(out("pm path com.a.b"), "");
  EXPECT_NE(out("dumpsys window").find("mCurrentFocus=Window{1a2b3c u0 com.android.launcher3/"), std::string::npos);
  EXPECT_NE(out("monkey -p com.a.b -c android.intent.category.LAUNCHER 1").find("monkey aborted"), std::string::npos);
  EXPECT_NE(out("monkey -p " + pkg + " -c android.intent.category.LAUNCHER 1").find("Events injected: 1"),
            std::string::npos);
  EXPECT_NE(out("dumpsys window").find("mCurrentFocus=Window{1a2b3c u0 " + pkg + "/"), std::string::npos);
  EXPECT_EQ(shell_->run("input tap 160 90").rc, 0);
  EXPECT_EQ(sim_->screen_name(), "大厅");
  EXPECT_EQ(out("am force-stop " + pkg), "");
  EXPECT_EQ(*sim_->front_app(), "com.android.launcher3");
  EXPECT_EQ(out("pm list packages sgame"), "package:" + pkg + "\n");
}

TEST_F(DeviceShellTest, ScreencapGivesTheSimulatorsFrame) {
  cv::Mat frame = *sim_->screenshot();
  std::string raw = out("screencap 2>/dev/null");
  ASSERT_EQ(raw.size(), 16u + 320 * 180 * 4);
  EXPECT_EQ(static_cast<unsigned char>(raw[0]) | (static_cast<unsigned char>(raw[1]) << 8), 320);
  cv::Vec3b bgr = frame.at<cv::Vec3b>(10, 20);
  size_t at = 16 + (10 * 320 + 20) * 4;
  EXPECT_EQ(static_cast<unsigned char>(raw[at]), bgr[2]);
  EXPECT_EQ(static_cast<unsigned char>(raw[at + 2]), bgr[0]);

  std::string png = out("screencap '-p'");
  cv::Mat decoded = cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_COLOR);
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(cv::norm(decoded, frame, cv::NORM_INF), 0);
}

TEST_F(DeviceShellTest, StatusRedirectionAndFiles) {
  EXPECT_EQ(out("false; echo __rc=$?"), "__rc=1\n");
  EXPECT_EQ(out("true && echo yes || echo no"), "yes\n");
  EXPECT_EQ(out("false && echo yes || echo no"), "no\n");
  EXPECT_EQ(out("cat /sdcard/none"), "cat: /sdcard/none: No such file or directory\n");
  EXPECT_EQ(out("cat /sdcard/none 2>/dev/null"), "");
  EXPECT_EQ(out("echo one > /sdcard/a.txt; echo two >> /sdcard/a.txt; cat //sdcard/a.txt"), "one\ntwo\n");
  EXPECT_EQ(out("echo x > /sdcard"), "/system/bin/sh: can't create /sdcard: Is a directory\n");
  ShellResult unknown = shell_->run("rm -rf / ; sh -c id");
  EXPECT_EQ(unknown.rc, 127);
  EXPECT_EQ(unknown.output, "/system/bin/sh: sh: inaccessible or not found\n");
  EXPECT_EQ(out("echo $(reboot)"), "/system/bin/sh: '$' is not supported by this device\n");

  EXPECT_EQ(out("uiautomator dump"), "UI hierchary dumped to: /sdcard/window_dump.xml\n");
  std::string xml = out("cat /sdcard/window_dump.xml");
  // A landscape display on a device whose natural orientation is upright.
  EXPECT_NE(xml.find("<hierarchy rotation=\"1\">"), std::string::npos);
  EXPECT_NE(xml.find("package=\"com.android.launcher3\""), std::string::npos);
}

TEST_F(DeviceShellTest, BadInputIsRefusedAndAnUnreachableDeviceIsTold) {
  for (const char* bad : {"input tap 1", "input tap x 2", "input tap 1e400 2", "input swipe 1 2 3", "input fly 1 2"})
    EXPECT_EQ(shell_->run(bad).rc, 1) << bad;
  ShellResult r = shell_->run("reboot");
  EXPECT_TRUE(r.rebooting);
  EXPECT_TRUE(shell_->run("input tap 1 1").unreachable);
  EXPECT_TRUE(shell_->run("screencap").unreachable);
}

}  // namespace
}  // namespace kelvane::sim
