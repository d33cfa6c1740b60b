#include "log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "clock.h"
#include "files.h"
#include "test_support.h"

namespace tapforge {
namespace {

class LogTest : public ::testing::Test {
 protected:
  LogTest() : clock_(*parse_local_time("2026-12-15 23:59:50")) {
    set_log_console(false);
    set_log_node(3);
  }
  ~LogTest() override {
    set_log_file("");
    set_log_rotation(kDefaultLogMaxBytes, kDefaultLogKeep);
    set_log_console(true);
    set_log_node(-1);
  }
  // Every line of the log and its old files, oldest file first.
  std::vector<std::string> all_lines(int keep) {
    std::vector<std::string> lines;
    for (int i = keep; i >= 0; --i) {
      std::ifstream in(i == 0 ? path_ : path_ + "." + std::to_string(i));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    return lines;
  }
  testing::TempDir dir_;
  testing::ManualClockScope clock_;
  std::string path_ = dir_.file("node.log");
};

// Two processes of one node's log (a run and a newer one), two threads each,
// rotating every few entries: every entry arrives once, whole, in one file.
TEST_F(LogTest, RotationUnderSeveralWritersLosesAndSplitsNothing) {
  const int keep = 1000, per_thread = 150;
  set_log_rotation(600, keep);
  set_log_file(path_);
  auto write_many = [&](int who) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([=] {
        for (int i = 0; i < per_thread; ++i) TimeECHO(fmt::format("w{}.{}.{} payload-payload-payload", who, t, i));
      });
    for (auto& th : threads) th.join();
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_many(1);
    _exit(0);
  }
  write_many(0);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::regex entry(R"(\[12-1[56] \d\d:\d\d:\d\d\]\[3\] (w[01]\.[01]\.\d+) payload-payload-payload)");
  const std::regex day(R"(\[12-1[56] \d\d:\d\d:\d\d\]\[3\] ==== 2026-12-1[56] ====)");
  std::set<std::string> seen;
  for (const auto& line : all_lines(keep)) {
    std::smatch m;
    if (std::regex_match(line, day)) continue;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << "split or foreign line: " << line;
    EXPECT_TRUE(seen.insert(m[1]).second) << "twice: " << line;
  }
  EXPECT_EQ(seen.size(), 2u * 2 * per_thread);
  EXPECT_TRUE(file_exists(path_ + ".5"));  // it did rotate, many times
  for (int i = 1; i <= 5; ++i) {
    std::error_code ec;
    EXPECT_LE(std::filesystem::file_size(path_ + "." + std::to_string(i), ec), 600u);
  }
}

TEST_F(LogTest, KeepsOnlyTheNewestOldFiles) {
  set_log_rotation(200, 2);
  set_log_file(path_);
  for (int i = 0; i < 40; ++i) TimeECHO(fmt::format("entry {:02} of forty, long enough to fill", i));
  EXPECT_TRUE(file_exists(path_ + ".1"));
  EXPECT_TRUE(file_exists(path_ + ".2"));
  EXPECT_FALSE(file_exists(path_ + ".3"));
  std::string last;
  read_whole_file(path_, &last);
  EXPECT_NE(last.find("entry 39"), std::string::npos);
}

TEST_F(LogTest, EachDaysFirstEntryFollowsOneNamingTheDay) {
  set_log_file(path_);
  TimeECHO("before midnight");
  TimeECHO("still before");
  tapforge::sleep(20);
  TimeECHO("after midnight");
  std::string text;
  read_whole_file(path_, &text);
  const std::vector<std::string> lines = all_lines(0);
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_NE(lines[0].find("==== 2026-12-15 ===="), std::string::npos);
  EXPECT_NE(lines[1].find("before midnight"), std::string::npos);
  EXPECT_NE(lines[3].find("[12-16 00:00:10][3] ==== 2026-12-16 ===="), std::string::npos);
  EXPECT_NE(lines[4].find("after midnight"), std::string::npos);
}

}  // namespace
}  // namespace tapforge
