#include "meetings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "clock.h"
#include "files.h"
#include "settings.h"
#include "test_support.h"

namespace tapforge {
namespace {

// A manual clock that writes the stop file once 100 virtual seconds have been
// slept, so that a meeting which would wait for ever gives up instead and the
// test sees it; a meeting deaf to the stop file ends the test program.
class DeadlineClock : public Clock {
 public:
  double now() override { return now_; }
  void sleep(double seconds) override {  // a test clock
    if (seconds > 0) now_ += seconds;
    if (now_ >= kDeadline && !stopnow()) touchstopfile("deadline");
    if (now_ >= kDeadline + 1000) {
      std::fprintf(stderr, "a meeting went on waiting after the stop file\n");
      std::abort();
    }
  }
  static constexpr double kStart = 1000, kDeadline = 1100;

 private:
  double now_ = kStart;
};

// The other nodes of these tests are files planted where they would write them.
class MeetingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::Reset();
    Settings::tmpdir = dir_.path();
    if (const char* run = getenv("TAPFORGE_RUN")) saved_run_ = run;
    unsetenv("TAPFORGE_RUN");
    old_clock_ = set_clock(std::make_unique<DeadlineClock>());
  }
  void TearDown() override {
    set_clock(std::move(old_clock_));
    if (saved_run_) setenv("TAPFORGE_RUN", saved_run_->c_str(), 1);
    else unsetenv("TAPFORGE_RUN");
    Settings::Reset();
  }
  std::string Arrival(const std::string& name, int round, int node, const std::string& run = "0") {
    return path_join(Settings::tmpdir, fmt::format("kelvane.meet.{}.{}.{}.{}.yaml", run, name, round, node));
  }
  void Plant(const std::string& name, int round, int node, const Value& v, const std::string& run = "0") {
    ASSERT_TRUE(touchfile(Arrival(name, round, node, run), to_yaml(v)));
  }
  bool TimedOut() { return now() >= DeadlineClock::kDeadline; }

  testing::TempDir dir_;
  std::optional<std::string> saved_run_;
  std::unique_ptr<Clock> old_clock_;
};

TEST_F(MeetingsTest, SyncRequestsAndTheStopFile) {
  EXPECT_FALSE(存在同步文件());
  ASSERT_TRUE(touch同步文件("", "初始化强制同步"));
  EXPECT_TRUE(存在同步文件());
  EXPECT_EQ(readfile(辅助同步文件()), std::vector<std::string>{"初始化强制同步"});
  removefile(辅助同步文件());

  Settings::mynode = 1;
  ASSERT_TRUE(touch同步文件(独立同步文件(), "own"));
  EXPECT_TRUE(存在同步文件());            // this node's own request counts
  EXPECT_FALSE(存在同步文件("", 0));       // node 0's own file is another file
  EXPECT_FALSE(存在同步文件(辅助同步文件()));
  EXPECT_NE(独立同步文件(0), 独立同步文件(1));

  EXPECT_FALSE(stopnow());
  ASSERT_TRUE(touchstopfile("STOP"));
  EXPECT_TRUE(stopnow());
}

TEST_F(MeetingsTest, TeamOfOneMeetsAtOnceAndWritesNothing) {
  const Value own = Value::List{Value("2.100000"), Value(3)};
  EXPECT_TRUE(barriernode(0, 1, "B"));
  EXPECT_EQ(bcastvar(0, 1, own, "v"), own);
  EXPECT_EQ(gathervar(0, 1, own, "g"), Value::List{own});
  touch同步文件("", "x");
  EXPECT_TRUE(必须同步等待成功(0, 1));
  EXPECT_FALSE(存在同步文件());
  EXPECT_EQ(now(), DeadlineClock::kStart);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(MeetingsTest, GivingUpKeepsOwnValuesAndTakesTheOthersThatCame) {
  struct Case { const char* why; bool stop; };
  const Case cases[] = {{"stop file", true}, {"give-up file", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TempDir dir;
    Settings::tmpdir = dir.path();
    const std::string giveup = dir.file("VEXA.无法进行组队FILE.txt");
    touchfile(c.stop ? stopfile() : giveup, "");
    const std::vector<std::string> files = {giveup};
    Plant("g", 0, 1, "v1");

    EXPECT_EQ(gathervar(0, 3, "own", "g", files), (Value::List{"own", "v1", "own"}));
    EXPECT_EQ(bcastvar(1, 2, "mine", "b", files), Value("mine"));
    EXPECT_FALSE(barriernode(0, 2, "B", files));
    touch同步文件("", "why");
    EXPECT_FALSE(必须同步等待成功(0, 2, "", giveup));
    EXPECT_TRUE(存在同步文件());  // the request stays for the caller
    EXPECT_FALSE(TimedOut());
  }
}

TEST_F(MeetingsTest, EndedNodeIsNotWaitedForUnlessItCameFirst) {
  ASSERT_TRUE(mark_node_ended(1));
  EXPECT_FALSE(barriernode(0, 2, "B"));
  EXPECT_FALSE(TimedOut());
  Plant("v", 0, 1, "last words");  // it came before it ended: its value counts
  EXPECT_EQ(gathervar(0, 2, "n0", "v"), (Value::List{"n0", "last words"}));
  EXPECT_FALSE(TimedOut());
}

// A node's own words on leaving outlast the task manager's note of its exit,
// and a note of an earlier run with the same node number does not count.
TEST_F(MeetingsTest, EndedNoteKeepsTheFirstReasonAndBelongsToItsRun) {
  setenv("TAPFORGE_RUN", "run1", 1);
  EXPECT_FALSE(node_ended(1));
  ASSERT_TRUE(mark_node_ended(1, "只战一天"));
  ASSERT_TRUE(mark_node_ended(1, "its process ended: exit status 0"));
  EXPECT_EQ(node_ended(1).value_or("?"), "只战一天");
  ASSERT_TRUE(mark_node_ended(2));
  ASSERT_TRUE(mark_node_ended(2, "its process ended: signal 9 (Killed)"));
  EXPECT_EQ(node_ended(2).value_or("?"), "its process ended: signal 9 (Killed)");
  setenv("TAPFORGE_RUN", "run2", 1);
  EXPECT_FALSE(node_ended(1));
  unsetenv("TAPFORGE_RUN");
}

// Regression: with one file name per meeting, the file of the previous round
// (or of an earlier run) let a node through before the others came.
TEST_F(MeetingsTest, LeftoverOfAnEarlierRoundOrRunDoesNotLetANodeThrough) {
  Plant("B", 0, 1, Value());
  EXPECT_TRUE(barriernode(0, 2, "B"));
  EXPECT_FALSE(barriernode(0, 2, "B"));  // round 1: node 1 has not come
  EXPECT_TRUE(TimedOut());

  testing::TempDir dir;
  Settings::tmpdir = dir.path();
  setenv("TAPFORGE_RUN", "run2", 1);
  touchfile(dir.file("kelvane.meet.run1.C.0.1.yaml"), to_yaml(Value()));
  EXPECT_FALSE(barriernode(0, 2, "C"));
}

// Regression: node 1 went to sync handling and never came to round 0 of "X",
// which node 0 gave up; its next call then took node 0's stale value of round 0
// while node 0 waited for it in round 1.
TEST_F(MeetingsTest, NodeThatMissedAGivenUpRoundMeetsTheNextCall) {
  const std::string giveup = dir_.file("sync.txt");
  touchfile(giveup, "");
  EXPECT_EQ(bcastvar(0, 2, "a0", "X", {giveup}), Value("a0"));
  removefile(giveup);
  Plant("X", 1, 0, "b0");  // node 0's next call, already there
  EXPECT_EQ(bcastvar(1, 2, "b1", "X", {giveup}), Value("b0"));
  EXPECT_EQ(bcastvar(0, 2, "b0", "X", {giveup}), Value("b0"));
  EXPECT_FALSE(TimedOut());
  // Passing round 1 removed node 0's round-0 files and the give-up mark.
  EXPECT_FALSE(file_exists(Arrival("X", 0, 0)));
  EXPECT_FALSE(file_exists(dir_.file("kelvane.meet.0.X.0.void")));
}

TEST_F(MeetingsTest, CleanKeepsWhatAFasterNodeWroteForTheNextRound) {
  for (int round : {0, 1, 2}) Plant("X", round, 1, round);
  Plant("Y", 0, 1, "never used here");
  EXPECT_TRUE(barriernode(0, 2, "X"));
  EXPECT_TRUE(barriernode(0, 2, "X"));
  clean文件();
  EXPECT_FALSE(file_exists(Arrival("X", 0, 0)));
  EXPECT_FALSE(file_exists(Arrival("X", 0, 1)));
  EXPECT_TRUE(file_exists(Arrival("X", 1, 0)));  // a late poller may still read round 1
  EXPECT_TRUE(file_exists(Arrival("X", 1, 1)));
  EXPECT_TRUE(file_exists(Arrival("X", 2, 1)));
  EXPECT_TRUE(file_exists(Arrival("Y", 0, 1)));
  EXPECT_TRUE(barriernode(0, 2, "X"));
  EXPECT_FALSE(TimedOut());
}

TEST_F(MeetingsTest, InitCleanRemovesEarlierRunsOnly) {
  const std::string live = std::to_string(getpid()) + "-1";  // a run whose manager still runs
  struct Case { std::string run, file; bool stays; };
  const Case cases[] = {
      {"run2", "kelvane.stopfile.txt", false},
      {"run2", "kelvane.辅助同步文件.txt", false},
      {"run2", "kelvane.独立同步文件.1.txt", false},
      {"run2", "kelvane.meet.run1.B.0.1.yaml", false},
      {"run2", "kelvane.meet.run1.B.0.void", false},
      {"run2", "kelvane.ended.run1.1", false},
      {"run2", "kelvane.meet.999999999-1.B.0.1.yaml", false},
      {"run2", "kelvane.meet.0.B.0.1.yaml", false},
      {"run2", "kelvane.meet.run2.B.0.1.yaml", true},  // a node of this run already meets
      {"run2", "kelvane.ended.run2.1", true},
      {"run2", "kelvane.meet." + live + ".B.0.1.yaml", true},
      {"run2", "other.meet.run1.B.0.1.yaml", true},
      {"run2", "notes.txt", true},
      {"", "kelvane.meet.0.B.0.1.yaml", false},  // outside a run nothing is this run's
      {"", "kelvane.meet.run2.B.0.1.yaml", false},
      {"", "kelvane.meet." + live + ".B.0.1.yaml", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run + " " + c.file);
    if (!c.run.empty()) setenv("TAPFORGE_RUN", c.run.c_str(), 1);
    else unsetenv("TAPFORGE_RUN");
    touchfile(dir_.file(c.file), "");
    init_clean();
    EXPECT_EQ(file_exists(dir_.file(c.file)), c.stays);
    removefile(dir_.file(c.file));
  }
}

TEST_F(MeetingsTest, RunTagThatIsNotAPlainWordIsIgnored) {
  setenv("TAPFORGE_RUN", "../../elsewhere", 1);
  EXPECT_EQ(meeting_run(), "0");
  setenv("TAPFORGE_RUN", "123-456_a", 1);
  EXPECT_EQ(meeting_run(), "123-456_a");
}

// A partner's value that is a hostile document is none to the others, with a
// message naming the node and why; the meeting itself still passes.
TEST_F(MeetingsTest, PartnersValuePastTheBudgetOrWithKeysTwiceIsNone) {
  testing::LogCapture log;
  struct Case { std::string name, text; const char* says; };
  const Case cases[] = {
      {"bomb", testing::AliasBomb(9), "expands past"},
      {"twice", "{0: a, '0': b}\n", "is given twice"},
      {"nested", "a: {k: 1, k: 2}\n", "\"k\" is given twice"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(touchfile(Arrival(c.name, 0, 1), c.text));
    EXPECT_EQ(gathervar(0, 2, "own", c.name), (Value::List{"own", Value()})) << c.name;
    EXPECT_FALSE(TimedOut()) << c.name;
    std::string text = log.text();
    EXPECT_NE(text.find(c.name + ": the value of node 1 does not read"), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace tapforge
