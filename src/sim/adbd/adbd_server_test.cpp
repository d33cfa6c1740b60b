// The simulated adbd against a tool that floods it: raw links that never
// greet, streams opened and never read, input piled up past what a host may
// send. The server keeps to its caps and goes on serving. And its link to the
// host dropped while the device runs on, as raw links see it.
#include "adbd_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "adb_test_support.h"
#include "scenario.h"
#include "sim_fixture.h"
#include "simulator.h"
#include "test_support.h"
#include "trace.h"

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

// Nothing has come on the link yet (it may come later: only its absence now
// is looked at).
bool nothing_yet(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

// The other end closed or reset the link (given ten seconds, so that a
// link left open fails the test rather than hangs it).
bool ended(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return false;
  char c;
  return recv(fd, &c, 1, 0) <= 0;
}

TEST_F(AdbdServerTest, ADroppedLinkEndsEveryLinkThenTurnsNewOnesAwayWhileTheDeviceIsAway) {
  struct Case {
    const char* fault;
    bool answered_never;  // a new link is taken and left unanswered, else reset at once
  } cases[] = {{"drop_link", false}, {"silent_link", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    auto owned = std::make_unique<testing::SharedManualClock>(*tapforge::parse_local_time("2026-12-15 10:00:00"));
    testing::SharedManualClock* clock = owned.get();
    auto old_clock = tapforge::set_clock(std::move(owned));
    std::string error;
    auto scenario = parse_scenario(std::string("device: {resolution: [960, 540]}\n") + testing::kTwoScreenGame +
                                       "events: [{at: 10, adbd: " + c.fault + ", seconds: 30}]\n",
                                   "drop.yaml", &error);
    ASSERT_TRUE(scenario) << error;
    server_.reset();
    sim_ = Simulator::Create(std::move(*scenario), dir_.file("trace.jsonl"), &error);
    ASSERT_TRUE(sim_) << error;
    server_ = AdbdServer::Start(sim_, 0, &error);
    ASSERT_TRUE(server_) << error;
    const std::string open = frame(kOpen, 1, 0, std::string("exec:getprop ro.product.model") + '\0');

    int busy = greeted_link(), idle = greeted_link();
    clock->advance(11);
    // The first frame after the drop meets it, and every link ends at once.
    ASSERT_TRUE(send_all(busy, open));
    EXPECT_TRUE(ended(busy));
    EXPECT_TRUE(ended(idle));
    EXPECT_TRUE(sim_->reachable());  // the device runs on

    int away = connect_raw();
    // A reset may come before the handshake is even sent.
    const bool sent = send_all(away, frame(kCnxn, 0x01000001, 4096, "host::\0"));
    settle(3);
    if (c.answered_never) {
      EXPECT_TRUE(sent);
      EXPECT_TRUE(nothing_yet(away));
    } else {
      EXPECT_TRUE(!sent || ended(away));
    }

    clock->advance(30);
    settle(3);
    if (c.answered_never) {
      EXPECT_TRUE(ended(away));  // its host has given up by now
    }
    int back = greeted_link();
    ASSERT_TRUE(send_all(back, open));
    Frame f;
    ASSERT_TRUE(read_frame(back, &f));
    EXPECT_EQ(f.cmd, kOkay);

    int faults = 0;
    for (const TraceEntry& e : read_trace(dir_.file("trace.jsonl")))
      if (e.kind == "fault" && e.field("action") == "adbd" && e.field("name") == c.fault) ++faults;
    EXPECT_EQ(faults, 1);
    server_.reset();
    sim_.reset();
    tapforge::set_clock(std::move(old_clock));
  }
}

}  // namespace
}  // namespace kelvane::sim
