#include "log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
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
  // A writer that cannot have the lock within its bound (its holder not
  // scheduled on a loaded machine) writes on rather than wait on another
  // process: a rotated file may end past the cap by at most one entry of each
  // other writer.
  for (int i = 1; i <= 5; ++i) {
    std::error_code ec;
    EXPECT_LE(std::filesystem::file_size(path_ + "." + std::to_string(i), ec), 600u + 3 * 64);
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

// Anyone who can read a log can lock it: a process holding a shared lock on
// a read-only descriptor must not stop the node writing. The holder keeps
// its lock until told (or, should the log wait on it, for 20 s), so a log
// that waited would find the holder gone when its writes return.
TEST_F(LogTest, ALockHeldByAnotherProcessNeverStopsTheLog) {
  set_log_rotation(2000, 3);
  set_log_file(path_);
  TimeECHO("before the lock");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(1);
    (void)!write(ready[1], "L", 1);
    pollfd p{release[0], POLLIN, 0};
    poll(&p, 1, 20000);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  for (int i = 0; i < 60; ++i) TimeECHO(fmt::format("entry {:02} written on while the lock is held", i));
  int status = 0;
  EXPECT_EQ(waitpid(holder, &status, WNOHANG), 0) << "the log waited for the lock's holder";
  (void)!write(release[1], "x", 1);
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::string all;
  for (const auto& l : all_lines(3)) all += l + "\n";
  for (int i = 0; i < 60; ++i)
    EXPECT_NE(all.find(fmt::format("entry {:02} written on", i)), std::string::npos) << i << all;
  EXPECT_TRUE(file_exists(path_ + ".1"));  // it rotated, lock or no lock
  const std::string told = "is held locked by another process";
  EXPECT_NE(all.find(told), std::string::npos) << all;
  EXPECT_EQ(all.find(told), all.rfind(told)) << "said more than once";
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// The log holds what the device showed and what went wrong: the owner's to
// read, also each fresh file after a rotation.
TEST_F(LogTest, NewLogFilesAreTheOwnersOnly) {
  const mode_t old = umask(022);
  set_log_rotation(200, 2);
  set_log_file(path_);
  for (int i = 0; i < 10; ++i) TimeECHO(fmt::format("entry {:02} of ten, long enough to rotate", i));
  umask(old);
  for (const std::string& f : {path_, path_ + ".1"}) {
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// A symlink at the log's path is refused, as the atomic writes refuse one:
// the file it points to is never written.
TEST_F(LogTest, ASymlinkAtTheLogsPathIsRefused) {
  const std::string target = dir_.file("elsewhere.txt");
  ASSERT_TRUE(write_file_atomic(target, "theirs\n"));
  std::filesystem::create_symlink(target, path_);
  set_log_file(path_);
  TimeECHO("not through the link");
  std::string text;
  ASSERT_TRUE(read_whole_file(target, &text));
  EXPECT_EQ(text, "theirs\n");
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
}

// A log whose old files cannot be moved (here FILE.1 is a folder) says so
// once and writes no further than its cap, then rotates again once it can.
TEST_F(LogTest, ALogThatCannotRotateStopsAtItsCapAndSaysSoOnce) {
  const long long cap = 600;
  set_log_rotation(cap, 1);
  std::filesystem::create_directories(path_ + ".1/kept");
  set_log_file(path_);
  for (int i = 0; i < 40; ++i) TimeECHO(fmt::format("entry {:02} of forty, long enough to fill", i));
  std::string text;
  ASSERT_TRUE(read_whole_file(path_, &text));
  const std::string told = "cannot be rotated";
  ASSERT_NE(text.find(told), std::string::npos) << text;
  EXPECT_EQ(text.find(told), text.rfind(told));
  // The entries stay within the cap; the one line saying so comes last.
  const size_t notice_at = text.rfind('\n', text.find(told)) + 1;
  EXPECT_LE(static_cast<long long>(notice_at), cap) << text;
  EXPECT_EQ(text.find('\n', notice_at), text.size() - 1) << text;

  std::filesystem::remove_all(path_ + ".1");
  TimeECHO("after the folder went");
  ASSERT_TRUE(read_whole_file(path_, &text));
  EXPECT_NE(text.find("after the folder went"), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::is_regular_file(path_ + ".1"));
}

// Whatever a caller quotes, an entry cannot clear the terminal or fake a line
// with a carriage return; its own line breaks stay.
TEST_F(LogTest, ControlBytesOfAnEntryAreShownEscaped) {
  set_log_file(path_);
  TimeErr(std::string("answer \x1b[2J\rforged\0end", 22) + "\nsecond line\n\t组队模式 = \x07True");
  std::string text;
  ASSERT_TRUE(read_whole_file(path_, &text));
  // A tab indents as it did; it drives no terminal.
  EXPECT_NE(text.find("answer \\x1b[2J\\x0dforged\\x00end\nsecond line\n\t组队模式 = \\x07True\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(OutsideText, CutsOnACharacterAndSaysHowMuchWent) {
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  };
  const std::string huge(20 << 20, 'x');
  const Case cases[] = {
      {"short answer", 300, "short answer"},
      {huge, 300, std::string(300, 'x') + "…(20971220 more bytes cut)"},
      {"ab状态", 4, "ab…(6 more bytes cut)"},  // 状 is three bytes: none of it stays
      {"\x1b[2J\r\nline", 6, "\\x1b[2J\\x0d\\x0a…(4 more bytes cut)"},
      {std::string(10, '\x80'), 4, "\x80…(9 more bytes cut)"},  // not UTF-8 at all: still cut, never empty
  };
  for (const auto& c : cases) EXPECT_EQ(outside_text(c.in, c.max), c.out) << c.in.substr(0, 40);
}

}  // namespace
}  // namespace tapforge
