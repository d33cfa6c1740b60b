// The fixture of the tests that run real node processes: the test child
// program runs a configuration's nodes through the task manager, each node
// playing a script of steps and writing down what each step gave, on the
// scaled clock (100 times real time) or on the step clock.
#pragma once

#include <fmt/format.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clock.h"
#include "files.h"
#include "test_support.h"
#include "value.h"

extern char** environ;

namespace tapforge::testing {

class NodeRun : public ::testing::Test {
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
    env.push_back("TAPFORGE_TIME_MODE=" + mode_);
    env.push_back("TAPFORGE_TIME_SCALE=100");
    for (const auto& e : extra_env_) env.push_back(e);
    env.push_back("TAPFORGE_TIME_START=2026-12-15 10:00:00");
    const std::string config = config_arg_.empty() ? dir_.file("config.yaml") : config_arg_;
    std::vector<std::string> args = {TOOLKIT_TEST_CHILD, config, dir_.file("script.yaml")};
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

  std::string Order() const {
    std::string s;
    read_whole_file(path_join(Tmp(), "order.txt"), &s);
    return s;
  }

  TempDir dir_;
  std::string mode_ = "scaled";         // TAPFORGE_TIME_MODE of the run
  std::vector<std::string> extra_env_;  // more NAME=VALUE for the run
  std::string config_arg_;              // the configuration named on the command line, if not config.yaml
};

}  // namespace tapforge::testing
