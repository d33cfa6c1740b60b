#include "sim_backend.h"

#include <gtest/gtest.h>

#include "backend.h"
#include "files.h"
#include "log.h"
#include "test_support.h"
#include "trace.h"

namespace kelvane::sim {
namespace {

TEST(SimLink, ParsesPathDeviceAndTrace) {
  std::string error;
  auto link = parse_sim_link("Sim:///tmp/my%20scenarios/s.yaml?device=node1&trace=/tmp/t%26.jsonl", &error);
  ASSERT_TRUE(link) << error;
  EXPECT_EQ(link->scenario, "/tmp/my scenarios/s.yaml");
  EXPECT_EQ(link->device, "node1");
  EXPECT_EQ(link->trace, "/tmp/t&.jsonl");

  link = parse_sim_link("Sim:///tmp/s.yaml", &error);
  ASSERT_TRUE(link) << error;
  EXPECT_EQ(link->device, "device");
  EXPECT_EQ(link->trace, "");
}

TEST(SimLink, RefusesBadLinks) {
  struct Case {
    const char* link;
    const char* error;
  } cases[] = {
      {"Sim://host/tmp/s.yaml", "absolute path"},
      {"Sim:tmp/s.yaml", "should begin with Sim:///"},
      {"Android:///emulator-5554", "should begin with Sim:///"},
      {"Sim:///tmp/s.yaml?trace=t.jsonl", "the trace needs an absolute path"},
      {"Sim:///tmp/s.yaml?device=", "device needs a name"},
      {"Sim:///tmp/s.yaml?colour=red", "unknown parameter colour"},
      {"Sim:///tmp/s%2.yaml", "bad %-escape"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_sim_link(c.link, &error)) << c.link;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.link << ": " << error;
  }
}

class SimBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tapforge::set_log_console(false);
    register_sim_backend();
    scenario_ = dir_.file("s.yaml");
    ASSERT_TRUE(tapforge::write_file_atomic(scenario_, R"(
device: {resolution: [1280, 720], physical: true, type: ios}
apps: {g: {start: A}}
screens:
  A: {touch: [{zone: [0, 0], radius: 1, go: B}]}
  B: {}
events: [{at: 100, disconnect: 10}]
)"));
  }
  void TearDown() override {
    forget_sim_devices();
    tapforge::set_log_console(true);
  }
  std::string link(const std::string& device) const {
    return "Sim://" + scenario_ + "?device=" + device + "&trace=" + dir_.file(device + ".jsonl");
  }
  std::unique_ptr<tapforge::Backend> make(const std::string& link) {
    std::string error;
    auto b = tapforge::make_backend(link, &error);
    EXPECT_TRUE(b) << error;
    return b;
  }

  tapforge::testing::ManualClockScope clock_;
  tapforge::testing::TempDir dir_;
  std::string scenario_;
};

TEST_F(SimBackendTest, BackendsOnOneLinkShareTheDevice) {
  auto first = make(link("node0"));
  auto second = make(link("node0"));
  auto other = make(link("node1"));
  ASSERT_TRUE(first && second && other);
  ASSERT_TRUE(first->start_app("g"));
  EXPECT_EQ(second->front_app(), "g");
  ASSERT_TRUE(second->tap(640, 360, 0.1));
  EXPECT_EQ(sim_device(link("node0"), nullptr)->screen_name(), "B");
  EXPECT_EQ(other->front_app(), "com.android.launcher3");  // its own device
  EXPECT_EQ(screens_visited(read_trace(dir_.file("node0.jsonl"))),
            (std::vector<std::string>{"launcher", "A", "B"}));
  EXPECT_EQ(screens_visited(read_trace(dir_.file("node1.jsonl"))), std::vector<std::string>{"launcher"});
}

TEST_F(SimBackendTest, AnswersForTheScenariosDevice) {
  auto b = make(link("node0"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->device_type(), "ios");
  EXPECT_TRUE(b->physical());
  EXPECT_TRUE(b->connect());
  auto frame = b->screenshot();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), cv::Size(1280, 720));
  EXPECT_TRUE(b->app_installed("g"));
  EXPECT_FALSE(b->app_installed("h"));
  EXPECT_FALSE(b->start_app("h"));

  clock_.clock().advance(100);
  EXPECT_FALSE(b->connected());
  EXPECT_FALSE(b->screenshot());
  EXPECT_EQ(b->front_app(), "");
  EXPECT_FALSE(b->tap(1, 1, 0.1));
  clock_.clock().advance(10);
  EXPECT_TRUE(b->connect());
}

// Counts what the program spends on device work.
class SpendingClock : public tapforge::ManualClock {
 public:
  using ManualClock::ManualClock;
  void spend(double seconds) override { spent += seconds; }
  double spent = 0;
};

TEST_F(SimBackendTest, ADumpCostsWhatAFrameDoesAndFailsOffline) {
  auto owned = std::make_unique<SpendingClock>(tapforge::now());
  SpendingClock* clock = owned.get();
  auto old = tapforge::set_clock(std::move(owned));
  auto b = make(link("node0"));
  ASSERT_TRUE(b && b->start_app("g"));
  ASSERT_TRUE(b->screenshot());
  const double frame = clock->spent;
  EXPECT_GT(frame, 0);
  auto xml = b->ui_hierarchy();
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("<hierarchy rotation=\"1\"><node index=\"0\" text=\"\" resource-id=\"\" "
                      "class=\"android.widget.FrameLayout\" package=\"g\" content-desc=\"A\""),
            std::string::npos) << *xml;
  EXPECT_DOUBLE_EQ(clock->spent, 2 * frame);
  clock->advance(100);
  EXPECT_FALSE(b->ui_hierarchy());
  int dumps = 0;
  for (const TraceEntry& e : read_trace(dir_.file("node0.jsonl"))) dumps += e.kind == "ui_dump";
  EXPECT_EQ(dumps, 1);  // only the one that answered
  tapforge::set_clock(std::move(old));
}

TEST_F(SimBackendTest, BadLinkOrScenarioIsReported) {
  std::string error;
  EXPECT_FALSE(tapforge::make_backend("Sim://" + dir_.file("none.yaml") + "?device=d", &error));
  EXPECT_NE(error.find(dir_.file("none.yaml")), std::string::npos) << error;

  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("bad.yaml"), "apps: {g: {start: Z}}\nscreens: {A: {}}\n"));
  EXPECT_FALSE(tapforge::make_backend("Sim://" + dir_.file("bad.yaml"), &error));
  EXPECT_NE(error.find("apps.g.start"), std::string::npos) << error;

  EXPECT_FALSE(tapforge::make_backend("Sim://" + scenario_ + "?trace=" + dir_.file("no/such/dir/t.jsonl"), &error));
  EXPECT_NE(error.find("cannot write the trace"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelvane::sim
