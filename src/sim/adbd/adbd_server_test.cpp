// The simulated adbd against a tool that floods it: raw links that never
// greet, streams opened and never read, input piled up past what a host may
// send. The server keeps to its caps and goes on serving.
#include "adbd_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "adb_test_support.h"
#include "scenario.h"
#include "simulator.h"
#include "test_support.h"

namespace kelvane::sim {
namespace {

constexpr uint32_t kCnxn = 0x4e584e43, kOpen = 0x4e45504f, kOkay = 0x59414b4f, kWrte = 0x45545257,
                   kClse = 0x45534c43;

std::string frame(uint32_t cmd, uint32_t arg0, uint32_t arg1, const std::string& payload) {
  std::string out;
  uint32_t check = 0;
  for (unsigned char c : payload) check += c;
  for (uint32_t v : {cmd, arg0, arg1, static_cast<uint32_t>(payload.size()), check, cmd ^ 0xffffffffu})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out + payload;
}

struct Frame {
  uint32_t cmd = 0, arg0 = 0, arg1 = 0;
  std::string payload;
};

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

bool recv_n(int fd, size_t n, std::string* out) {
  out->resize(n);
  size_t have = 0;
  while (have < n) {
    ssize_t got = recv(fd, out->data() + have, n - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

bool read_frame(int fd, Frame* f) {
  std::string head;
  if (!recv_n(fd, 24, &head)) return false;
  f->cmd = le32(head, 0);
  f->arg0 = le32(head, 4);
  f->arg1 = le32(head, 8);
  return recv_n(fd, le32(head, 12), &f->payload);
}

bool send_all(int fd, const std::string& s) {
  return send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

class AdbdServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tapforge::set_log_console(false);
    std::string error;
    auto scenario = parse_scenario(std::string("device: {resolution: [960, 540]}\n") + testing::kTwoScreenGame,
                                   "flood.yaml", &error);
    ASSERT_TRUE(scenario) << error;
    sim_ = Simulator::Create(std::move(*scenario), dir_.file("trace.jsonl"), &error);
    ASSERT_TRUE(sim_) << error;
    server_ = AdbdServer::Start(sim_, 0, &error);
    ASSERT_TRUE(server_) << error;
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
    server_.reset();
    tapforge::set_log_console(true);
  }
  int connect_raw() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fds_.push_back(fd);
    return fd;
  }
  // A link that has greeted the server.
  int greeted_link() {
    int fd = connect_raw();
    EXPECT_TRUE(send_all(fd, frame(kCnxn, 0x01000001, 4096, "host::\0")));
    Frame f;
    EXPECT_TRUE(read_frame(fd, &f));
    EXPECT_EQ(f.cmd, kCnxn);
    return fd;
  }
  // The accept loop takes one link per look; enough looks for every link.
  void settle(int looks) {
    for (int i = 0; i < looks; ++i) server_->refresh();
  }

  tapforge::testing::TempDir dir_;
  std::shared_ptr<Simulator> sim_;
  std::unique_ptr<AdbdServer> server_;
  std::vector<int> fds_;
};

TEST_F(AdbdServerTest, LinksBeyondTheCapMakeRoomAndALiveLinkStillServes) {
  for (int i = 0; i < 30; ++i) connect_raw();  // never greet
  settle(40);
  EXPECT_LE(server_->links(), 8);
  int fd = greeted_link();  // the newest link is served
  ASSERT_TRUE(send_all(fd, frame(kOpen, 1, 0, std::string("exec:getprop ro.product.model") + '\0')));
  Frame f;
  ASSERT_TRUE(read_frame(fd, &f));
  EXPECT_EQ(f.cmd, kOkay);
  EXPECT_LE(server_->links(), 8);
}

TEST_F(AdbdServerTest, StreamsPerLinkAreCapped) {
  int fd = greeted_link();
  const uint32_t opens = 100;
  for (uint32_t id = 1; id <= opens; ++id)
    ASSERT_TRUE(send_all(fd, frame(kOpen, id, 0, std::string("exec:getprop ro.product.model") + '\0')));
  // Every OPEN is answered: OKAY when a stream (a thread) was made, CLSE
  // when the link has as many as it may. Their output is never acknowledged,
  // so none of the streams ends meanwhile.
  std::set<uint32_t> accepted, refused;
  while (accepted.size() + refused.size() < opens) {
    Frame f;
    ASSERT_TRUE(read_frame(fd, &f));
    if (f.cmd == kOkay) accepted.insert(f.arg1);
    if (f.cmd == kClse && f.arg0 == 0) refused.insert(f.arg1);
  }
  EXPECT_EQ(accepted.size(), 32u);
  EXPECT_EQ(refused.size(), opens - 32);
}

TEST_F(AdbdServerTest, InputPiledUpPastTheCapEndsTheLink) {
  int fd = greeted_link();
  // exec: reads no input, and its output is never acknowledged, so the
  // stream stays open while the input piles up.
  ASSERT_TRUE(send_all(fd, frame(kOpen, 1, 0, std::string("exec:getprop ro.product.model") + '\0')));
  Frame f;
  ASSERT_TRUE(read_frame(fd, &f));
  ASSERT_EQ(f.cmd, kOkay);
  const uint32_t local = f.arg0;
  const std::string chunk(1u << 20, 'z');
  bool cut = false;
  for (int i = 0; i < 12 && !cut; ++i) {
    if (!send_all(fd, frame(kWrte, 1, local, chunk))) cut = true;
    else if (!read_frame(fd, &f)) cut = true;  // an OKAY (or the output) per WRTE, until the link ends
  }
  EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace kelvane::sim
