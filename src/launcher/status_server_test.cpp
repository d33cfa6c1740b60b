#include "status_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "node_status.h"
#include "settings.h"
#include "test_support.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using tapforge::Settings;

// Two nodes: node 0 has a status, a debug folder with one frame, a file that
// is not a frame and a frame-named link to a file outside; node 1 has nothing.
class StatusServerTest : public ::testing::Test {
 protected:
  StatusServerTest() {
    tapforge::set_log_console(false);
    const std::string config = dir_.file("run.yaml");
    tapforge::write_file_atomic(config, "LINK_dict: {0: 'Sim:///a', 1: 'Sim:///b'}\ntmpdir: " + dir_.file("tmp") + "\n");
    EXPECT_TRUE(Settings::Config(config));
    tapforge::set_log_file("");
    debug_ = dir_.file("debug/node0");
    fs::create_directories(debug_);
    tapforge::write_file_atomic(tapforge::path_join(debug_, frame_), "JPEG");
    tapforge::write_file_atomic(tapforge::path_join(debug_, "notes.txt"), "mine");
    tapforge::write_file_atomic(secret_, "secret");
    fs::create_symlink(secret_, tapforge::path_join(debug_, "20261215-100001-link.jpg"));
    NodeStatus s;
    s.node = 0;
    s.link = "Sim:///a";
    s.run_status = "对战状态";
    s.debug_dir = debug_;
    s.last_debug_frame = tapforge::path_join(debug_, frame_);
    s.updated = tapforge::now();
    EXPECT_TRUE(write_status(s));
  }
  ~StatusServerTest() override {
    Settings::Reset();
    tapforge::set_log_console(true);
  }
  Reply get(const std::string& path) { return answer_status_request(path, tapforge::now(), 3600); }

  tapforge::testing::TempDir dir_;
  tapforge::testing::ManualClockScope clock_;
  std::string debug_;
  const std::string frame_ = "20261215-100000-检测游戏.jpg";
  const std::string secret_ = dir_.file("secret.txt");
};

TEST_F(StatusServerTest, ServesThePageTheStatusAndListedFrames) {
  Reply page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("id=\"node-0\""), std::string::npos);
  EXPECT_NE(page.body.find("id=\"node-1\""), std::string::npos);
  // The frame's link, percent-encoded, and the note that no screenshot is kept.
  EXPECT_NE(page.body.find("<img src=\"/node/0/frames/20261215-100000-%E6%A3%80"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("keeps no screenshot"), std::string::npos);
  Reply frame = get("/node/0/frames/" + frame_);
  EXPECT_EQ(frame.status, 200);
  EXPECT_EQ(frame.type, "image/jpeg");
  EXPECT_EQ(frame.body, "JPEG");
  Reply status = get("/node/0/status.yaml");
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find("对战状态"), std::string::npos);
}

// Nothing outside the nodes' status and debug folders, and nothing inside
// them that is not a status or a listed frame.
TEST_F(StatusServerTest, RefusesPathsOutsideItsFolders) {
  const std::string refused[] = {
      "/node/0/frames/../../secret.txt",
      "/node/0/frames/..%2f..%2fsecret.txt",
      "/node/0/frames/%2e%2e/%2e%2e/secret.txt",
      "/node/0/frames/%2e%2e%2f%2e%2e%2fsecret.txt",
      "/node/0/frames/" + secret_,
      "/node/0/frames//" + secret_,
      "/node/0/frames/20261215-100001-link.jpg",  // a link out of the folder
      "/node/0/frames/notes.txt",                  // not a frame
      "/node/0/frames/",
      "/node/0/frames/./" + frame_,
      "/node/0/status.yaml/",
      "/node/0/../../secret.txt",
      "/node/1/frames/" + frame_,                  // node 1 names no folder
      "/node/2/status.yaml",                       // not a node of the configuration
      "/node/-1/status.yaml",
      "/node/00x/status.yaml",
      "/node//status.yaml",
      "/node/0",
      secret_,
      "/../secret.txt",
      "//etc/passwd",
      "/etc/passwd",
      "",
  };
  for (const auto& path : refused) {
    Reply r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
  }
  // A status file replaced by a link is not followed either.
  fs::remove(status_file(0));
  fs::create_symlink(secret_, status_file(0));
  EXPECT_EQ(get("/node/0/status.yaml").status, 404);
}

// Over a real socket on 127.0.0.1, with raw (undecoded) request paths.
TEST_F(StatusServerTest, ListensOnLoopbackAndRefusesOverTheWire) {
  StatusServer server(3600);
  std::string error;
  ASSERT_TRUE(server.start(0, &error)) << error;
  httplib::Client cli("127.0.0.1", server.port());
  cli.set_url_encode(false);
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("node-1"), std::string::npos);
  auto frame = cli.Get("/node/0/frames/20261215-100000-%E6%A3%80%E6%B5%8B%E6%B8%B8%E6%88%8F.jpg");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 200);
  EXPECT_EQ(frame->body, "JPEG");
  for (const char* path : {"/node/0/frames/..%2f..%2fsecret.txt", "/node/0/frames/%2e%2e/%2e%2e/secret.txt",
                           "/node/0/frames/../../secret.txt", "/node/0/frames/20261215-100001-link.jpg"}) {
    auto r = cli.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
  }
  auto post = cli.Post("/", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_NE(post->status, 200);
  server.stop();
}

}  // namespace
}  // namespace kelvane
