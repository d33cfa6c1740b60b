// Real node processes: the test child program runs a configuration's nodes
// through the task manager on a clock 100 times faster than real time, each
// node playing a script of steps and writing down what each step gave.
#include "process.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "clock.h"
#include "files.h"
#include "test_support.h"
#include "value.h"

extern char** environ;

namespace tapforge {
namespace {

class NodeProcessTest : public ::testing::Test {
 protected:
  std::string Tmp() const { return dir_.file("tmp"); }

  // Starts the test child program on `nodes` nodes with a script (YAML).
  pid_t Start(int nodes, const std::string& script) {
    std::string links;
    for (int i = 0; i < nodes; ++i) links += fmt::format("{}{}: 'Sim:///n{}'", i ? ", " : "", i, i);
    touchfile(dir_.file("config.yaml"), "LINK_dict: {" + links + "}\ntmpdir: " + Tmp() + "\n");
    touchfile(dir_.file("script.yaml"), script);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TAPFORGE_", 0) != 0) env.push_back(*e);
    env.push_back("TAPFORGE_TIME_SCALE=100");
    env.push_back("TAPFORGE_TIME_START=2026-12-15 10:00:00");
    std::vector<std::string> args = {TOOLKIT_TEST_CHILD, dir_.file("config.yaml"), dir_.file("script.yaml")};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = dir_.file("output.txt");
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
    return rc == 0 ? pid : -1;
  }

  // The program's exit status; -1 when it had to be killed after two minutes.
  int Wait(pid_t pid) {
    const double deadline = real_now() + 120;
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (r < 0 || real_now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the run did not end; its output:\n" << Output();
        return -1;
      }
      tapforge::sleep(0.01);
    }
  }

  int Run(int nodes, const std::string& script) { return Wait(Start(nodes, script)); }

  Value::List Results(int node) const {
    std::string error;
    auto v = read_yaml_file(path_join(Tmp(), fmt::format("result.{}.yaml", node)), &error);
    return v ? v->as_list() : Value::List{};
  }
  Value Result(int node, size_t step) const {
    Value::List r = Results(node);
    return step < r.size() ? r[step] : Value("missing");
  }
  std::string Output() const {
    std::string s;
    read_whole_file(dir_.file("output.txt"), &s);
    return s;
  }
  std::vector<std::string> MeetingFiles(const std::string& part) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Tmp())) {
      std::string n = e.path().filename().string();
      if (n.find(".meet.") != std::string::npos && n.find(part) != std::string::npos) names.push_back(n);
    }
    return names;
  }

  testing::TempDir dir_;
};

// Every node: wait, barrier B, wait, barrier B again, wait, broadcast twice and
// gather once under fixed names; the waits put them in a different order each time.
TEST_F(NodeProcessTest, ThreeNodesMeetTwiceUnderOneNameInAnyOrder) {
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

TEST_F(NodeProcessTest, NodesShareOneVirtualTime) {
  ASSERT_EQ(Run(2, "0: [{clock: 1}]\n1: [{clock: 1}]\n"), 0) << Output();
  Value a = Result(0, 0), b = Result(1, 0);
  ASSERT_TRUE(a.is_map() && b.is_map());
  EXPECT_NE(a["anchor"].as_text(), "");
  EXPECT_EQ(a["anchor"], b["anchor"]);
  EXPECT_NEAR(a["offset"].as_real(), b["offset"].as_real(), 1.0);
}

// Node 0 polls slowly; node 2 raises a new request as soon as it is out of the
// meeting. The meeting removed the old request before anyone left, so the slow
// node must not remove the new one.
TEST_F(NodeProcessTest, SyncMeetingKeepsARequestRaisedRightAfterIt) {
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
TEST_F(NodeProcessTest, SyncMeetingReleasedByTheNoMoreSyncFileWhileANodeStaysAway) {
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
TEST_F(NodeProcessTest, StopFileEndsTheWaitAndEachNodeKeepsItsOwnValue) {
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

TEST_F(NodeProcessTest, CrashedAndFailedNodesAreReportedAndNotWaitedFor) {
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

TEST_F(NodeProcessTest, InterruptReachesEveryNodeAndTheCaller) {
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

}  // namespace
}  // namespace tapforge
