// The step clock with real processes: the test child program's task manager
// and nodes share one step clock, and each node marks in tmpdir/order.txt
// when it got where ("NODE TIME TEXT").
#include "step_clock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "process_test_fixture.h"

namespace tapforge {
namespace {

class StepClockTest : public testing::NodeRun {
 protected:
  void SetUp() override { mode_ = "step"; }

  // The marks, the time given as seconds from the run's start.
  std::string Marks() const {
    const double start = *parse_local_time("2026-12-15 10:00:00");
    std::istringstream in(Order());
    std::string out, line;
    while (std::getline(in, line)) {
      int node = -1;
      double t = 0;
      char text[64] = {0};
      if (std::sscanf(line.c_str(), "%d %lf %63s", &node, &t, text) != 3) return "bad line: " + line;
      out += fmt::format("{}@{:g}:{} ", node, t - start, text);
    }
    return out;
  }
};

// Who runs when is the same on every run: by time, and at one instant by
// node number, whatever each did to get there.
TEST_F(StepClockTest, ParticipantsRunInOrderOfTimeThenNode) {
  struct Case {
    int nodes;
    const char* script;
    const char* marks;
  };
  const Case cases[] = {
      {2,
       "0: [{mark: a}, {sleep: 3}, {mark: b}, {sleep: 3}, {mark: c}]\n"
       "1: [{mark: a}, {sleep: 2}, {mark: b}, {sleep: 2}, {mark: c}]\n",
       "0@0:a 1@0:a 1@2:b 0@3:b 1@4:c 0@6:c "},
      {3,
       "0: [{sleep: 5}, {mark: a}, {sleep: 0.25}, {mark: b}]\n"
       "1: [{mark: a}, {sleep: 5.25}, {mark: b}]\n"
       "2: [{mark: a}, {sleep: 1}, {mark: b}, {sleep: 4}, {mark: c}]\n",
       "1@0:a 2@0:a 2@1:b 0@5:a 2@5:c 0@5.25:b 1@5.25:b "},
      // Three ways to the same instant: the order is the nodes' all the same.
      {3,
       "0: [{sleep: 10}, {mark: x}]\n"
       "1: [{sleep: 4}, {sleep: 6}, {mark: x}]\n"
       "2: [{sleep: 9.5}, {sleep: 0.5}, {mark: x}, {sleep: 1}, {mark: y}]\n",
       "0@10:x 1@10:x 2@10:x 2@11:y "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    removefile(path_join(Tmp(), "order.txt"));
    ASSERT_EQ(Run(c.nodes, c.script), 0) << Output();
    EXPECT_EQ(Marks(), c.marks);
  }
}

// The task manager waits for its nodes on the clock: a node that sleeps ten
// virtual hours ends the run ten virtual hours in, to the second, and the
// other's end does not hurry it.
TEST_F(StepClockTest, TaskManagerWaitsForItsNodesInVirtualTime) {
  ASSERT_EQ(Run(2, "0: [{sleep: 36000}, {mark: done}]\n1: [{sleep: 60}, {mark: done}, {exit: 0}]\n"), 0)
      << Output();
  EXPECT_EQ(Marks(), "1@60:done 0@36000:done ");
}

// A node killed from outside while the others wait is taken out by its pid:
// time goes on for them, and the manager reports it.
TEST_F(StepClockTest, AKilledParticipantNeverFreezesTime) {
  pid_t run = Start(3,
                    "0: [{wait_for: [go]}, {mark: after}]\n"
                    "1: [{pid: 1}, {hang: 1}]\n"
                    "2: [{wait_for: [go]}, {sleep: 30}, {mark: after}]\n");
  ASSERT_GT(run, 0);
  const double deadline = real_now() + 60;
  while (Results(1).empty() && real_now() < deadline) real_sleep(0.01);
  ASSERT_FALSE(Results(1).empty()) << Output();
  const pid_t victim = static_cast<pid_t>(Result(1, 0).as_int());
  ASSERT_EQ(kill(victim, SIGKILL), 0);
  touchfile(path_join(Tmp(), "go"), "x");
  EXPECT_EQ(Wait(run), 1);
  EXPECT_NE(Output().find("node 1 crashed: signal 9"), std::string::npos) << Output();
  const std::string marks = Marks();
  EXPECT_NE(marks.find("0@"), std::string::npos) << marks;
  EXPECT_NE(marks.find("2@"), std::string::npos) << marks;
}

// Every process waits and none has a deadline: the run ends at once with
// each one's operation chain.
TEST_F(StepClockTest, AHangIsReportedWithEachOperationChain) {
  EXPECT_EQ(Run(2, "0: [{forever: 1}]\n1: [{sleep: 50}, {forever: 1}]\n"), 1);
  const std::string out = Output();
  EXPECT_NE(out.find("hang: every process of the run waits and none has a deadline:"), std::string::npos) << out;
  EXPECT_NE(out.find("node 0 (pid "), std::string::npos) << out;
  EXPECT_NE(out.find("node 1 (pid "), std::string::npos) << out;
  EXPECT_NE(out.find("waits for a child in run.wait_for_nothing"), std::string::npos) << out;
  EXPECT_NE(out.find("toolkit_test_ch"), std::string::npos) << out;  // the manager, by its name
  EXPECT_NE(out.find("the run's clock stopped it"), std::string::npos) << out;
}

// A node that runs past the bound without waiting ends the run, named with
// its chain; the others are shown where they wait.
TEST_F(StepClockTest, ASpinIsReportedWithItsOperationChain) {
  extra_env_ = {"TAPFORGE_TIME_SPIN=1"};
  EXPECT_EQ(Run(2, "0: [{sleep: 5}, {spin: 20}]\n1: [{sleep: 100}]\n"), 1);
  const std::string out = Output();
  EXPECT_NE(out.find("spin: node 0 (pid "), std::string::npos) << out;
  EXPECT_NE(out.find("real seconds without waiting, in run.spin_for"), std::string::npos) << out;
  EXPECT_NE(out.find("node 1 (pid "), std::string::npos) << out;
  EXPECT_NE(out.find(" waits until 12-15 10:01:40 in run"), std::string::npos) << out;
}

// The clock's state is refused when it is not one: another file, a folder.
TEST(StepClockState, JoinRefusesWhatIsNoStateFile) {
  testing::TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.file("junk"), std::string(100, 'x')));
  std::string error;
  EXPECT_FALSE(StepClock::Join(dir.file("junk"), &error));
  EXPECT_NE(error.find("is not a clock state file"), std::string::npos) << error;
  EXPECT_FALSE(StepClock::Join(dir.file("missing"), &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  auto made = StepClock::Create(dir.file("state"), 1000, 30, &error);
  ASSERT_TRUE(made) << error;
  EXPECT_FALSE(StepClock::Create(dir.file("state"), 1000, 30, &error));  // never over another run's
  // Alone in its run, a sleep is a jump.
  made->sleep(3600);
  EXPECT_EQ(made->now(), 4600);
}

// A watcher reads the run's time and never takes part: its sleep moves no
// time and waits for no turn, so it can answer while a participant runs.
TEST(StepClockState, AWatcherFollowsTheRunWithoutTakingPart) {
  testing::TempDir dir;
  std::string error;
  auto owner = StepClock::Create(dir.file("state"), 1000, 30, &error);
  ASSERT_TRUE(owner) << error;
  auto watcher = StepClock::Watch(dir.file("state"), &error);
  ASSERT_TRUE(watcher) << error;
  EXPECT_TRUE(watcher->watching());
  watcher->sleep(50);
  EXPECT_EQ(watcher->now(), 1000);
  owner->sleep(60);
  EXPECT_EQ(watcher->now(), 1060);
  EXPECT_EQ(owner->participants_ever().size(), 1u);
  EXPECT_FALSE(StepClock::Watch(dir.file("missing"), &error));
}

}  // namespace
}  // namespace tapforge
