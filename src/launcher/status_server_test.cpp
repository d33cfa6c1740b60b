#include "status_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "clock.h"
#include "files.h"
#include "live_frame.h"
#include "log.h"
#include "node_status.h"
#include "settings.h"
#include "status_tool.h"
#include "test_support.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using tapforge::Settings;

// A connection to 127.0.0.1:port for requests written by hand. Waits on it
// are bounds that a working server never comes near, not measures.
class Wire {
 public:
  explicit Wire(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Wire() { ::close(fd_); }
  bool connected() const { return connected_; }
  // False once the server has closed the connection.
  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Whether the server has closed (or answered and closed) the connection,
  // looking without waiting.
  bool hung_up() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Everything the server sends until it closes, within `bound`.
  std::string reply(std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::string out;
    const double end = tapforge::real_now() + static_cast<double>(bound.count());
    char buf[4096];
    for (;;) {
      const int left = static_cast<int>((end - tapforge::real_now()) * 1000);
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status code of a raw reply, 0 when there is none.
int status_of(const std::string& reply) {
  int code = 0;
  std::istringstream in(reply);
  std::string version;
  in >> version >> code;
  return version.rfind("HTTP/1.", 0) == 0 ? code : 0;
}

// Sends one raw request on a new connection and reads the reply.
std::string exchange(int port, const std::string& request) {
  Wire w(port);
  if (!w.connected()) return "";
  w.send(request);
  return w.reply();
}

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
  // The frame's link, percent-encoded; no live picture until the node writes one.
  EXPECT_NE(page.body.find("<img class=\"frame\" src=\"/node/0/frames/20261215-100000-%E6%A3%80"), std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("/node/0/live.jpg\" alt"), std::string::npos) << page.body;
  EXPECT_EQ(get("/node/0/live.jpg").status, 404);
  ASSERT_TRUE(tapforge::write_file_atomic(tapforge::live_frame_file(0), "LIVE"));
  EXPECT_NE(get("/").body.find("<img class=\"live\" src=\"/node/0/live.jpg\""), std::string::npos);
  Reply live = get("/node/0/live.jpg");
  EXPECT_EQ(live.status, 200);
  EXPECT_EQ(live.type, "image/jpeg");
  EXPECT_EQ(live.body, "LIVE");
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
  fs::create_symlink(secret_, tapforge::live_frame_file(0));
  EXPECT_EQ(get("/node/0/live.jpg").status, 404);
  EXPECT_EQ(get("/node/0/live.jpg/").status, 404);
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

class ServedStatusTest : public StatusServerTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.start(0, &error)) << error;
    port_ = std::to_string(server_.port());
  }
  void TearDown() override { server_.stop(); }
  std::string get(const std::string& head) { return exchange(server_.port(), "GET / HTTP/1.1\r\n" + head + "\r\n"); }
  StatusServer server_{3600, 1};
  std::string port_;
};

// A web page whose name was rebound to 127.0.0.1 still sends its own name:
// only the loopback names at this port are answered.
TEST_F(ServedStatusTest, AnswersOnlyItsLoopbackNames) {
  const std::pair<std::string, int> cases[] = {
      {"Host: 127.0.0.1:" + port_ + "\r\n", 200},
      {"Host: localhost:" + port_ + "\r\n", 200},
      {"Host: LocalHost:" + port_ + "\r\n", 200},
      {"Host: [::1]:" + port_ + "\r\n", 200},
      {"Host: attacker.example:" + port_ + "\r\n", 421},
      {"Host: 127.0.0.1.attacker.example:" + port_ + "\r\n", 421},
      {"Host: localhost.:" + port_ + "\r\n", 421},
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: 127.0.0.1:" + std::to_string(server_.port() + 1) + "\r\n", 421},
      {"Host: 127.0.0.1:" + port_ + "\r\nHost: attacker.example:" + port_ + "\r\n", 421},
      {"", 421},
  };
  for (const auto& [head, status] : cases) {
    const std::string reply = get(head);
    EXPECT_EQ(status_of(reply), status) << head << reply.substr(0, 200);
    EXPECT_EQ(reply.find("node-0") != std::string::npos, status == 200) << head;
    // Refusals too: a browser sniffs no type and keeps no copy.
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    EXPECT_NE(reply.find("Cache-Control: no-store\r\n"), std::string::npos) << head;
  }
  const std::string page = get("Host: 127.0.0.1:" + port_ + "\r\n");
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; img-src 'self';"), std::string::npos) << page;
}

// GET only, and never a body: one that is announced is neither waited for,
// read nor decompressed; nor are more headers than a browser sends.
TEST_F(ServedStatusTest, RefusesBodiesMethodsAndHeaderFloods) {
  const std::string host = "Host: 127.0.0.1:" + port_ + "\r\n";
  std::string many;
  for (int i = 0; i < 200; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  const std::pair<std::string, int> cases[] = {
      // The body never comes: a server that read it would wait, then say 400.
      {"POST / HTTP/1.1\r\n" + host + "Content-Encoding: gzip\r\nContent-Length: 1048576\r\n\r\n", 405},
      {"PUT / HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\n\r\n", 405},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\nExpect: 100-continue\r\n\r\n", 405},
      {"DELETE /node/0/status.yaml HTTP/1.1\r\n" + host + "\r\n", 405},
      {"OPTIONS / HTTP/1.1\r\n" + host + "\r\n", 405},
      {"GET / HTTP/1.1\r\n" + host + "Content-Encoding: gzip\r\nContent-Length: 1048576\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\n" + host + many + "\r\n", 431},
      {"GET / HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 200},
      {"HEAD / HTTP/1.1\r\n" + host + "\r\n", 200},
  };
  for (const auto& [request, status] : cases) {
    const std::string reply = exchange(server_.port(), request);
    EXPECT_EQ(status_of(reply), status) << request.substr(0, 120) << "\n" << reply.substr(0, 200);
  }
  // Fewer headers than the count allows, each shorter than the library's
  // line limit, but 700 KB of them: the server stops reading and refuses (or
  // hangs up mid-send); it never answers the page.
  std::string flood = "GET / HTTP/1.1\r\n" + host;
  for (int i = 0; i < 90; ++i) flood += "X-" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
  Wire w(server_.port());
  ASSERT_TRUE(w.connected());
  w.send(flood + "\r\n");
  const std::string reply = w.reply();
  EXPECT_NE(status_of(reply), 200) << reply.substr(0, 200);
  EXPECT_EQ(status_of(get(host)), 200);
}

// More trickling clients than the server has threads, each sending a byte
// at a time for a minute: each is hung up on at the deadline, so a real
// request is answered long before they would be done.
TEST_F(ServedStatusTest, HangsUpOnSlowRequests) {
  const int slow = static_cast<int>(std::max(8u, std::thread::hardware_concurrency())) + 4;
  std::vector<std::unique_ptr<Wire>> wires;
  for (int i = 0; i < slow; ++i) {
    wires.push_back(std::make_unique<Wire>(server_.port()));
    ASSERT_TRUE(wires.back()->connected());
    wires.back()->send("G");
  }
  std::atomic<int> still_open{slow};
  // A bounded trickle, longer than the real request's wait.
  std::thread trickle([&] {
    const std::string rest = "ET / HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\nX-Slow: " + std::string(600, 'a');
    for (size_t i = 0; i < rest.size(); ++i) {
      int open = 0;
      for (auto& w : wires) {
        if (!w->hung_up() && w->send(rest.substr(i, 1))) ++open;
      }
      still_open = open;
      if (open == 0) break;
      tapforge::real_sleep(0.1);  // a slow peer: real time, not the program's
    }
  });
  httplib::Client cli("127.0.0.1", server_.port());
  cli.set_read_timeout(std::chrono::seconds(30));
  auto page = cli.Get("/");
  trickle.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(still_open, 0);
}

// SO_REUSEPORT would let a second server bind the port and take half of
// the requests; it must fail with a message instead.
TEST_F(ServedStatusTest, SecondServerOnThePortFailsToBind) {
  StatusServer second(3600);
  std::string error;
  ASSERT_FALSE(second.start(server_.port(), &error));  // else the tool below would serve on
  EXPECT_NE(error.find("127.0.0.1:" + port_), std::string::npos) << error;
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  const std::string config = dir_.file("run.yaml");
  std::ostringstream out, err;
  EXPECT_EQ(status_tool({config, "--serve", "--port", port_}, out, err), 1);
  EXPECT_NE(err.str().find("cannot listen on 127.0.0.1:" + port_), std::string::npos) << err.str();
  EXPECT_EQ(status_of(get("Host: 127.0.0.1:" + port_ + "\r\n")), 200);
}

}  // namespace
}  // namespace kelvane
