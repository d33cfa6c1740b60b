#include "adb_backend.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <opencv2/imgcodecs.hpp>

#include "fake_adb_server.h"
#include "files.h"
#include "log.h"
#include "test_support.h"

namespace tapforge {
namespace {

using testing::FakeAdbServer;
using testing::FakeReply;

using testing::LogCapture;

std::string raw_frame(int w, int h) {
  std::string s;
  for (uint32_t v : {uint32_t(w), uint32_t(h), 1u})
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s += {static_cast<char>(x * 10), static_cast<char>(y * 10), 7, static_cast<char>(255)};
  return s;
}

std::string png_of(const cv::Mat& m) {
  std::vector<uchar> buf;
  cv::imencode(".png", m, buf);
  return std::string(buf.begin(), buf.end());
}

// A device that answers like a healthy one; tests replace single answers.
struct FakeDevice {
  std::map<std::string, FakeReply> replies;  // by request
  std::string state = "device";
  bool connect_brings_online = false;

  FakeReply operator()(const std::string& r) {
    if (connect_brings_online && r.rfind("host:connect:", 0) == 0) state = "device";
    if (auto it = replies.find(r); it != replies.end()) return it->second;
    if (r.rfind("host-serial:", 0) == 0 && r.find(":get-state") != std::string::npos) return {FakeReply::kOkay, state};
    if (r.rfind("host:connect:", 0) == 0) return {FakeReply::kOkay, "connected to " + r.substr(13)};
    if (r.find(":wait-for-any-device") != std::string::npos) return {FakeReply::kOkay, "OKAY"};
    if (r == "exec:screencap 2>/dev/null") return {FakeReply::kOkay, raw_frame(6, 4)};
    if (r == "exec:screencap -p 2>/dev/null") return {FakeReply::kOkay, png_of(cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3)))};
    if (r == "exec:wm size") return {FakeReply::kOkay, "Physical size: 4x6\n"};
    return {FakeReply::kOkay, ""};
  }
};

class AdbBackendTest : public ::testing::Test {
 protected:
  AdbBackendTest() : server_([this](const std::string& r) { return device_(r); }) {}

  std::unique_ptr<AdbBackend> backend(const std::string& serial = "127.0.0.1:16384", AdbOptions options = {}) {
    options.read_timeout = 2;
    options.adb_program = "/nonexistent/adb";
    std::string link = "Android://127.0.0.1:" + std::to_string(server_.port()) + "/" + serial;
    return std::make_unique<AdbBackend>(*parse_adb_link(link, nullptr), options);
  }

  testing::ManualClockScope clock_;
  LogCapture log_;
  FakeDevice device_;
  FakeAdbServer server_;
};

TEST_F(AdbBackendTest, ConnectTimesBothCapturesAndKeepsOne) {
  auto b = backend();
  ASSERT_TRUE(b->connect());
  EXPECT_NE(b->capture_method(), AdbBackend::Capture::kUnknown);
  EXPECT_TRUE(log_.has("screencap raw")) << log_.text();
  auto raw = b->capture(AdbBackend::Capture::kRaw);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), cv::Size(6, 4));
  EXPECT_EQ(raw->at<cv::Vec3b>(3, 5), cv::Vec3b(7, 30, 50));
  EXPECT_FALSE(log_.has("wm size says"));
}

TEST_F(AdbBackendTest, ScreenSizeDisagreeingWithWmSizeIsLogged) {
  device_.replies["exec:wm size"] = {FakeReply::kOkay, "Physical size: 1080x1920\n"};
  ASSERT_TRUE(backend()->connect());
  EXPECT_TRUE(log_.has("the screenshot is 6x4 but wm size says 1080x1920")) << log_.text();
}

TEST_F(AdbBackendTest, TruncatedRawFrameFallsBackToPngAndFailsWhenBothAreBad) {
  auto b = backend();
  ASSERT_TRUE(b->connect());
  device_.replies["exec:screencap 2>/dev/null"] = {FakeReply::kOkay, raw_frame(6, 4).substr(0, 50)};
  auto frame = b->screenshot();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));

  device_.replies["exec:screencap -p 2>/dev/null"] = {FakeReply::kOkay, "garbage"};
  EXPECT_FALSE(b->screenshot());
  EXPECT_TRUE(log_.has("truncated") || log_.has("not answer a PNG")) << log_.text();
}

// A frame larger than the screen says it is (with a margin), or past 8192 a
// side whatever it says, is a failed capture: refused with a line, a PNG
// before it is decoded, and the next screenshot asks again.
TEST_F(AdbBackendTest, FramesLargerThanTheScreenAreRefusedAndRetried) {
  struct Case {
    const char* name;
    const char* wm_size;
    cv::Size frame;
    const char* says;
  } cases[] = {
      {"past the screen", "Physical size: 4x6\n", {200, 100}, "200x100 frame, larger than 22x20"},
      {"past 8192", "Physical size: 9000x9000\n", {9000, 2}, "9000x2 frame, larger than 8192x8192"},
      {"past the override and the physical size", "Physical size: 4x6\nOverride size: 2x3\n", {60, 40},
       "60x40 frame, larger than 22x20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device_.replies.clear();
    device_.replies["exec:wm size"] = {FakeReply::kOkay, c.wm_size};
    auto b = backend();
    ASSERT_TRUE(b->connect());
    ASSERT_NE(b->capture_method(), AdbBackend::Capture::kUnknown);
    device_.replies["exec:screencap 2>/dev/null"] = {FakeReply::kOkay, raw_frame(c.frame.width, c.frame.height)};
    device_.replies["exec:screencap -p 2>/dev/null"] = {FakeReply::kOkay,
                                                        png_of(cv::Mat(c.frame, CV_8UC3, cv::Scalar::all(0)))};
    std::string png_says = std::string(c.says);
    png_says.replace(png_says.find(" frame"), 6, " PNG");
    // The method chosen at connect is the faster one, on a loaded machine
    // either: each refuses the frame with its own line.
    EXPECT_FALSE(b->screenshot());
    EXPECT_TRUE(log_.has(c.says) || log_.has("screencap -p answered a " + png_says)) << log_.text();
    EXPECT_FALSE(b->capture(AdbBackend::Capture::kPng));
    EXPECT_TRUE(log_.has("screencap -p answered a " + png_says)) << log_.text();
    device_.replies.erase("exec:screencap 2>/dev/null");
    device_.replies.erase("exec:screencap -p 2>/dev/null");
    auto frame = b->screenshot();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), cv::Size(6, 4));
  }
}

// The screen's size is asked before the first frames, and again on each
// connection: a device that comes back larger is taken at its new size.
TEST_F(AdbBackendTest, ScreenSizeBoundsTheFirstFramesAndIsAskedAgainOnConnect) {
  device_.replies["exec:screencap -p 2>/dev/null"] = {FakeReply::kOkay, testing::LyingPng(43008, 24192)};
  device_.replies["exec:screencap 2>/dev/null"] = {FakeReply::kOkay, raw_frame(60, 40)};
  auto b = backend();
  ASSERT_TRUE(b->connect());
  EXPECT_EQ(b->capture_method(), AdbBackend::Capture::kUnknown);
  EXPECT_TRUE(log_.has("no screenshot method works")) << log_.text();
  EXPECT_TRUE(log_.has("43008x24192 PNG, larger than 22x20: refused")) << log_.text();
  EXPECT_TRUE(log_.has("60x40 frame, larger than 22x20")) << log_.text();


  device_.replies.clear();
  b = backend();
  ASSERT_TRUE(b->connect());
  ASSERT_NE(b->capture_method(), AdbBackend::Capture::kUnknown);  // the faster: either, on a loaded machine
  device_.replies["exec:screencap 2>/dev/null"] = {FakeReply::kOkay, raw_frame(60, 40)};
  device_.replies["exec:screencap -p 2>/dev/null"] = {FakeReply::kOkay, png_of(cv::Mat(40, 60, CV_8UC3))};
  EXPECT_FALSE(b->screenshot());
  device_.replies["exec:wm size"] = {FakeReply::kOkay, "Physical size: 40x60\n"};
  ASSERT_TRUE(b->connect());
  auto frame = b->screenshot();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), cv::Size(60, 40));
}

TEST_F(AdbBackendTest, TouchesBecomeInputCommandsWithNumbersOnly) {
  auto b = backend();
  EXPECT_TRUE(b->tap(10, 20, 0));
  EXPECT_TRUE(b->tap(10, 20, 1.5));
  EXPECT_TRUE(b->swipe(1, 2, 300, 400, 0.25));
  EXPECT_TRUE(server_.saw("exec:input tap 10 20"));
  EXPECT_TRUE(server_.saw("exec:input swipe 10 20 10 20 1500"));
  EXPECT_TRUE(server_.saw("exec:input swipe 1 2 300 400 250"));
}

TEST_F(AdbBackendTest, RefusedOpenIsAFalseResultWithItsReason) {
  device_.replies["exec:input tap 1 1"] = {FakeReply::kFail, "closed"};
  EXPECT_FALSE(backend()->tap(1, 1, 0));
  EXPECT_TRUE(log_.has("refused exec:input tap 1 1: closed")) << log_.text();
}

TEST_F(AdbBackendTest, ComplaintFromInputIsAFailure) {
  device_.replies["exec:input tap 1 1"] = {FakeReply::kOkay, "Error: Unknown command: tap\n"};
  EXPECT_FALSE(backend()->tap(1, 1, 0));
  EXPECT_TRUE(log_.has("Unknown command")) << log_.text();
}

// What a device or the adb server says reaches the log as one short entry:
// a 20 MB complaint of `input tap` or a long FAIL text cannot fill the
// rotated logs, clear the terminal or forge an entry.
TEST_F(AdbBackendTest, DeviceTextsReachTheLogCutAndEscaped) {
  // Only the last line of a complaint is quoted; a FAIL text is quoted whole.
  const std::string forged = "\x1b[2J\r[12-15 10:00:00][0] forged entry ";
  const FakeReply replies[] = {
      {FakeReply::kOkay, "Error: " + forged + std::string(20 << 20, 'x') + "\n"},
      {FakeReply::kFail, "closed\n" + forged + std::string(60000, 'y')},
  };
  for (const auto& reply : replies) {
    device_.replies["exec:input tap 1 1"] = reply;
    const size_t before = log_.text().size();
    EXPECT_FALSE(backend()->tap(1, 1, 0));
    const std::string added = log_.text().substr(before);
    EXPECT_LT(added.size(), 1000u) << added.substr(0, 200);
    EXPECT_NE(added.find("more bytes cut)"), std::string::npos) << added;
    EXPECT_NE(added.find("\\x1b[2J\\x0d"), std::string::npos) << added;
    EXPECT_EQ(added.find('\x1b'), std::string::npos);
    EXPECT_EQ(added.find("\n[12-15 10:00:00][0] forged"), std::string::npos) << added;
  }
}

TEST_F(AdbBackendTest, AppsThroughPmMonkeyAndAm) {
  const std::string pkg = "com.tencent.tmgp.sgame";
  device_.replies["exec:pm path " + pkg] = {FakeReply::kOkay, "package:/data/app/x/base.apk\n"};
  device_.replies["exec:monkey -p " + pkg + " -c android.intent.category.LAUNCHER 1"] = {
      FakeReply::kOkay, "  bash arg: -p\nEvents injected: 1\n"};
  device_.replies["exec:monkey -p com.a.b -c android.intent.category.LAUNCHER 1"] = {
      FakeReply::kOkay, "** No activities found to run, monkey aborted.\n"};
  auto b = backend();
  EXPECT_TRUE(b->app_installed(pkg));
  EXPECT_FALSE(b->app_installed("com.a.b"));
  EXPECT_TRUE(b->start_app(pkg));
  EXPECT_FALSE(b->start_app("com.a.b"));
  EXPECT_TRUE(log_.has("monkey did not start com.a.b: ** No activities found")) << log_.text();
  EXPECT_TRUE(b->stop_app(pkg));
  EXPECT_TRUE(server_.saw("exec:am force-stop " + pkg));
}

TEST_F(AdbBackendTest, PackageNamesThatAreNotNamesNeverReachTheDevice) {
  auto b = backend();
  for (const char* bad : {"com.a;reboot", "com.a b", "$(reboot)", "com.a'b"}) {
    EXPECT_FALSE(b->start_app(bad)) << bad;
    EXPECT_FALSE(b->stop_app(bad)) << bad;
    EXPECT_FALSE(b->app_installed(bad)) << bad;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(log_.has("refusing the package name"));
}

TEST_F(AdbBackendTest, FrontAppFromDumpsysAndAClearLineWithoutFocus) {
  auto b = backend();
  device_.replies["exec:dumpsys window"] = {FakeReply::kOkay,
                                            "  mCurrentFocus=Window{1a u0 com.a.b/com.a.b.Main}\n"};
  EXPECT_EQ(b->front_app(), "com.a.b");
  device_.replies["exec:dumpsys window"] = {FakeReply::kOkay, "WINDOW MANAGER\n  nothing focused here\n"};
  EXPECT_EQ(b->front_app(), "");
  EXPECT_TRUE(log_.has("dumpsys window has no mCurrentFocus")) << log_.text();
}

TEST_F(AdbBackendTest, AnOfflineTcpDeviceIsDisconnectedAndConnectedAgain) {
  device_.state = "offline";
  device_.connect_brings_online = true;
  EXPECT_TRUE(backend()->reach());
  auto requests = server_.requests();
  auto at = [&](const std::string& r) { return std::find(requests.begin(), requests.end(), r) - requests.begin(); };
  long n = static_cast<long>(requests.size());
  EXPECT_LT(at("host:disconnect:127.0.0.1:16384"), at("host:connect:127.0.0.1:16384"));
  EXPECT_LT(at("host:connect:127.0.0.1:16384"), at("host-serial:127.0.0.1:16384:wait-for-any-device"));
  EXPECT_LT(at("host-serial:127.0.0.1:16384:wait-for-any-device"), n);
}

TEST_F(AdbBackendTest, ACommandToAnOfflineDeviceReconnectsOnceAndRuns) {
  device_.replies["exec:input tap 5 5"] = {FakeReply::kFail, "device offline"};
  device_.state = "offline";
  device_.connect_brings_online = true;
  auto b = backend();
  EXPECT_FALSE(b->tap(5, 5, 0));  // still refused after reconnecting: no endless retry
  auto requests = server_.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "exec:input tap 5 5"), 2);
  EXPECT_TRUE(server_.saw("host:connect:127.0.0.1:16384"));
}

// A device that stays away (a link gone silent makes each attempt wait out
// the adb server's handshake): commands reconnect once, then fail at once
// for a pause; the backend's own connect always tries.
TEST_F(AdbBackendTest, ADeviceThatStaysAwayIsReconnectedByCommandsAtMostOnceAPause) {
  const std::string stop = "exec:am force-stop com.example.app";
  device_.replies[stop] = {FakeReply::kFail, "device offline"};
  device_.state = "offline";
  device_.replies["host:connect:127.0.0.1:16384"] = {FakeReply::kOkay, "failed to connect to 127.0.0.1:16384"};
  auto b = backend();
  auto connects = [&] {
    auto r = server_.requests();
    return std::count(r.begin(), r.end(), "host:connect:127.0.0.1:16384");
  };
  EXPECT_FALSE(b->stop_app("com.example.app"));
  const long first = connects();
  EXPECT_GT(first, 0);
  clock_.clock().advance(AdbBackend::kReconnectPause - 1);
  EXPECT_FALSE(b->stop_app("com.example.app"));
  EXPECT_FALSE(b->stop_app("com.example.app"));
  EXPECT_EQ(connects(), first);  // within the pause: failed at once
  EXPECT_FALSE(b->connect());
  EXPECT_EQ(connects(), 2 * first);  // connect itself is never held back

  // The pause runs from the last failed attempt; after it a command tries again.
  clock_.clock().advance(AdbBackend::kReconnectPause - 1);
  EXPECT_FALSE(b->stop_app("com.example.app"));
  EXPECT_EQ(connects(), 2 * first);
  clock_.clock().advance(1);
  EXPECT_FALSE(b->stop_app("com.example.app"));
  EXPECT_EQ(connects(), 3 * first);
}

TEST_F(AdbBackendTest, AFailedConnectIsToldByTheServersText) {
  device_.state = "offline";
  device_.replies["host:connect:127.0.0.1:16384"] = {FakeReply::kOkay,
                                                      "failed to connect to '127.0.0.1:16384': Connection refused"};
  EXPECT_FALSE(backend()->reach());
  EXPECT_TRUE(log_.has("failed to connect to")) << log_.text();
}

TEST_F(AdbBackendTest, AUsbDeviceThatIsUnauthorizedIsNotConnected) {
  device_.state = "unauthorized";
  EXPECT_FALSE(backend("R58M12ABCDE")->reach());
  EXPECT_TRUE(log_.has("accept the USB debugging prompt")) << log_.text();
  EXPECT_FALSE(server_.saw("host:connect"));
}

TEST_F(AdbBackendTest, AnswerCutShortOrNeverGivenIsAFailure) {
  device_.replies["host-serial:127.0.0.1:16384:get-state"] = {FakeReply::kOkay, "dev", 16};
  auto b = backend();
  EXPECT_FALSE(b->connected());
  device_.replies["host-serial:127.0.0.1:16384:get-state"] = {FakeReply::kSilent, ""};
  EXPECT_FALSE(b->connected());
}

// A peer that trickles its answer a byte at a time never lets one read wait
// out its timeout; the call's deadline ends it all the same.
TEST(AdbClientTest, TricklingPeerCannotHoldACallPastItsDeadline) {
  FakeAdbServer server([](const std::string& request) {
    FakeReply r{FakeReply::kOkay, std::string(40, 'x')};
    if (request.rfind("host:transport", 0) != 0) r.trickle_ms = 150;
    return r;
  });
  AdbClient client("127.0.0.1", server.port());
  client.set_read_timeout(0.5);
  AdbError err;
  EXPECT_FALSE(client.host_query("host:version", &err));
  EXPECT_EQ(err.kind, AdbError::kStream);
  EXPECT_NE(err.text.find("did not end within"), std::string::npos) << err.text;

  ExecLimits limits;
  limits.read_timeout = 0.5;
  EXPECT_FALSE(client.exec("R58M12ABCDE", "getprop ro.serialno", limits, &err));
  EXPECT_NE(err.text.find("did not end within"), std::string::npos) << err.text;
}

TEST_F(AdbBackendTest, RebootOnlyForPhones) {
  EXPECT_FALSE(backend("127.0.0.1:16384")->reboot());
  EXPECT_FALSE(server_.saw("exec:reboot"));
  EXPECT_TRUE(log_.has("not a phone")) << log_.text();
  EXPECT_TRUE(backend("R58M12ABCDE")->reboot());
  EXPECT_TRUE(server_.saw("exec:reboot"));
}

TEST_F(AdbBackendTest, UiHierarchyDumpsThenReadsTheFile) {
  auto b = backend();
  device_.replies["exec:uiautomator dump /sdcard/window_dump.xml"] = {
      FakeReply::kOkay, "UI hierchary dumped to: /sdcard/window_dump.xml\n"};
  device_.replies["exec:cat /sdcard/window_dump.xml"] = {FakeReply::kOkay,
                                                         "<?xml version='1.0' ?><hierarchy rotation=\"0\"></hierarchy>"};
  auto xml = b->ui_hierarchy();
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("<hierarchy"), std::string::npos);
  device_.replies["exec:uiautomator dump /sdcard/window_dump.xml"] = {FakeReply::kOkay,
                                                                      "ERROR: could not get idle state.\n"};
  EXPECT_FALSE(b->ui_hierarchy());
  EXPECT_TRUE(log_.has("could not get idle state")) << log_.text();
}

TEST(AdbServerStart, AMissingLocalServerIsStartedWithItsPort) {
  testing::ManualClockScope clock;
  testing::TempDir dir;
  LogCapture log;
  // Nothing listens on this port: bind and close a socket to find one.
  int port;
  {
    FakeAdbServer probe([](const std::string&) { return FakeReply{}; });
    port = probe.port();
  }
  std::string script = dir.file("adb");
  write_file_atomic(script, "#!/bin/sh\necho \"$@\" > " + dir.file("args") + "\n");
  chmod(script.c_str(), 0755);
  AdbOptions options;
  options.adb_program = script;
  AdbBackend b(*parse_adb_link("Android://127.0.0.1:" + std::to_string(port) + "/X1", nullptr), options);
  EXPECT_FALSE(b.reach());
  std::string args;
  ASSERT_TRUE(read_whole_file(dir.file("args"), &args));
  EXPECT_EQ(args, "-P " + std::to_string(port) + " start-server\n");
  EXPECT_TRUE(log.has("cannot connect to 127.0.0.1:" + std::to_string(port))) << log.text();
}

}  // namespace
}  // namespace tapforge
