// Real node processes: the test child program runs a configuration's nodes
// through the task manager, on a clock 100 times faster than real time and on
// the step clock, each node playing a script of steps and writing down what
// each step gave.
#include "process.h"

#include <algorithm>
#include <cerrno>

#include "process_test_fixture.h"

namespace tapforge {
namespace {

// The scheduled tests run on both clocks: the meetings must hold on either.
class NodeProcessTest : public testing::NodeRun, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { mode_ = GetParam(); }
};

// Every node: wait, barrier B, wait, barrier B again, wait, broadcast twice and
// gather once under fixed names; the waits put them in a different order each time.
TEST_P(NodeProcessTest, ThreeNodesMeetTwiceUnderOneNameInAnyOrder) {
  const double delays[3][5] = {{20, 0, 15, 0, 5}, {0, 30, 0, 10, 0}, {10, 10, 5, 0, 10}};
  const char* second[3] = {"['2.100000', 2, 2.5]", "[n1]", "[n2]"};
  const char* gathered[3] = {"'2.100000'", "[1, x]", "2.5"};
  std::string script;
  for (int n = 0; n < 3; ++n) {
    const double* d = delays[n];
    script += fmt::format(
        "{}: [{{sleep: {}}}, {{now: 1}}, {{barrier: B}}, {{now: 1}}, {{sleep: {}}}, {{now: 1}}, {{barrier: B}},"
        " {{now: 1}}, {{sleep: {}}}, {{bcast: v, value: r1-n{}}}, {{sleep: {}}}, {{bcast: v, value: {}}},"
        " {{sleep: {}}}, {{gather: g, value: {}}}]\n",
        n, d[0], d[1], d[2], n, d[3], second[n], d[4], gathered[n]);
  }
  ASSERT_EQ(Run(3, script), 0) << Output();

  for (size_t arrive : {1u, 5u}) {
    double last_in = 0, first_out = 1e300;
    for (int n = 0; n < 3; ++n) {
      EXPECT_EQ(Result(n, arrive + 1), Value(true)) << "node " << n;
      last_in = std::max(last_in, Result(n, arrive).as_real());
      first_out = std::min(first_out, Result(n, arrive + 2).as_real());
    }
    EXPECT_LE(last_in, first_out) << "a node left barrier round " << (arrive == 1 ? 0 : 1) << " early";
  }
  const Value list = Value::List{"2.100000", 2, 2.5};
  const Value::List all = {"2.100000", Value::List{1, "x"}, 2.5};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Result(n, 9), Value("r1-n0"));
    EXPECT_EQ(Result(n, 11), list);
    EXPECT_TRUE(Result(n, 11).as_list()[0].is_text());
    EXPECT_EQ(Result(n, 13), Value(all));
  }
  // Passing round 1 removed round 0; round 1 waits for the next pass or clean.
  EXPECT_TRUE(MeetingFiles(".B.0.").empty());
  EXPECT_EQ(MeetingFiles(".B.1.").size(), 3u);
}

TEST_P(NodeProcessTest, NodesShareOneVirtualTime) {
  ASSERT_EQ(Run(2, "0: [{clock: 1}, {now: 1}]\n1: [{clock: 1}, {now: 1}]\n"), 0) << Output();
  if (GetParam() == "step") {
    // Both started at one instant and neither waited since.
    EXPECT_EQ(Result(0, 1), Result(1, 1));
    return;
  }
  Value a = Result(0, 0), b = Result(1, 0);
  ASSERT_TRUE(a.is_map() && b.is_map());
  EXPECT_NE(a["anchor"].as_text(), "");
  EXPECT_EQ(a["anchor"], b["anchor"]);
  EXPECT_NEAR(a["offset"].as_real(), b["offset"].as_real(), 1.0);
}

// Node 0 polls slowly; node 2 raises a new request as soon as it is out of the
// meeting. The meeting removed the old request before anyone left, so the slow
// node must not remove the new one.
TEST_P(NodeProcessTest, SyncMeetingKeepsARequestRaisedRightAfterIt) {
  ASSERT_EQ(Run(3,
                "0: [{touch_sync: n0}, {sync: '', poll: 10}, {sleep: 5}, {exists_sync: 1}]\n"
                "1: [{touch_sync: n1}, {sync: '', poll: 0.1}]\n"
                "2: [{sleep: 3}, {touch_sync: n2}, {sync: '', poll: 0.1}, {exists_sync: 1}, {touch_sync: new}]\n"),
            0)
      << Output();
  EXPECT_EQ(Result(0, 1), Value(true));
  EXPECT_EQ(Result(1, 1), Value(true));
  EXPECT_EQ(Result(2, 2), Value(true));
  EXPECT_EQ(Result(2, 3), Value(false));  // the meeting removed the old request
  EXPECT_EQ(Result(0, 3), Value(true));   // and the new one survived
}

// Node 2 stays alive until the others are out, so only the file can release them.
TEST_P(NodeProcessTest, SyncMeetingReleasedByTheNoMoreSyncFileWhileANodeStaysAway) {
  ASSERT_EQ(Run(3,
                "0: [{touch_sync: n0}, {sync: '', stop: cannot.txt}, {now: 1}, {exists_sync: 1}, {touch: done.0}]\n"
                "1: [{sync: '', stop: cannot.txt}, {now: 1}, {touch: done.1}]\n"
                "2: [{sleep: 30}, {now: 1}, {touch: cannot.txt}, {wait_for: [done.0, done.1]}]\n"),
            0)
      << Output();
  const double touched = Result(2, 1).as_real();
  for (int n : {0, 1}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Result(n, n == 0 ? 1 : 0), Value(false));
    EXPECT_GE(Result(n, n == 0 ? 2 : 1).as_real(), touched);
  }
  EXPECT_EQ(Result(0, 3), Value(true));  // a meeting given up leaves the request
}

// Node 0 never comes and stays alive until the others are out.
TEST_P(NodeProcessTest, StopFileEndsTheWaitAndEachNodeKeepsItsOwnValue) {
  ASSERT_EQ(Run(3,
                "0: [{sleep: 20}, {now: 1}, {stopfile: 停止}, {wait_for: [done.1, done.2]}]\n"
                "1: [{bcast: v, value: own1}, {now: 1}, {touch: done.1}]\n"
                "2: [{gather: g, value: own2}, {now: 1}, {touch: done.2}]\n"),
            0)
      << Output();
  const double stopped = Result(0, 1).as_real();
  EXPECT_EQ(Result(1, 0), Value("own1"));
  EXPECT_EQ(Result(2, 0), Value(Value::List{"own2", "own2", "own2"}));
  EXPECT_GE(Result(1, 1).as_real(), stopped);
  EXPECT_GE(Result(2, 1).as_real(), stopped);
}

TEST_P(NodeProcessTest, CrashedAndFailedNodesAreReportedAndNotWaitedFor) {
  EXPECT_EQ(Run(3,
                "0: [{barrier: B}]\n"
                "1: [{sleep: 5}, {crash: 1}]\n"
                "2: [{sleep: 10}, {exit: 3}]\n"),
            1);
  const std::string out = Output();
  EXPECT_NE(out.find("node 1 crashed: signal 6"), std::string::npos) << out;
  EXPECT_NE(out.find("node 2 failed: exit status 3"), std::string::npos) << out;
  EXPECT_EQ(Result(0, 0), Value(false));
}

TEST_P(NodeProcessTest, InterruptReachesEveryNodeAndTheCaller) {
  pid_t pid = Start(2, "0: [{pid: 1}, {hang: 1}]\n1: [{pid: 1}, {hang: 1}]\n");
  ASSERT_GT(pid, 0);
  const double deadline = real_now() + 60;
  while ((Results(0).empty() || Results(1).empty()) && real_now() < deadline) tapforge::sleep(0.01);
  ASSERT_FALSE(Results(0).empty() || Results(1).empty()) << Output();
  kill(pid, SIGINT);  // to the manager only: it must pass it on
  EXPECT_EQ(Wait(pid), 130);
  for (int n : {0, 1}) {
    pid_t node = static_cast<pid_t>(Result(n, 0).as_int());
    EXPECT_TRUE(kill(node, 0) != 0 && errno == ESRCH) << "node " << n << " still runs";
  }
}

// A program of its own meets no other node: a game run's stop and sync
// files in the same tmpdir outlive its start, while kelvane's start clears
// them. A configuration that is not there is said and nothing runs.
TEST_P(NodeProcessTest, AStandaloneProgramLeavesAnotherRunsFilesAlone) {
  std::string why;
  ASSERT_TRUE(make_private_dirs(Tmp(), &why)) << why;
  const std::vector<std::string> left = {"kelvane.stopfile.txt", "kelvane.辅助同步文件.txt",
                                         "kelvane.独立同步文件.0.txt"};
  for (bool standalone : {false, true}) {
    SCOPED_TRACE(standalone);
    for (const auto& f : left) touchfile(path_join(Tmp(), f), "a game run's");
    extra_env_ = standalone ? std::vector<std::string>{"TOOLKIT_TEST_STANDALONE=1"} : std::vector<std::string>{};
    ASSERT_EQ(Run(1, "0: [{now: 1}]\n"), 0) << Output();
    EXPECT_FALSE(Results(0).empty()) << Output();
    for (const auto& f : left) EXPECT_EQ(file_exists(path_join(Tmp(), f)), standalone) << f;
  }
  config_arg_ = dir_.file("none.yaml");
  removefile(path_join(Tmp(), "result.0.yaml"));
  EXPECT_EQ(Run(1, "0: [{now: 1}]\n"), 2);
  EXPECT_NE(Output().find("不存在" + config_arg_ + ",请检查文件是否存在、文件名是否正确以及yaml.txt等错误拓展名"),
            std::string::npos)
      << Output();
  EXPECT_TRUE(Results(0).empty());
}

INSTANTIATE_TEST_SUITE_P(Clocks, NodeProcessTest, ::testing::Values("scaled", "step"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tapforge
