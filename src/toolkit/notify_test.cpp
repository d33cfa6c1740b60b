#include "notify.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "files.h"
#include "log.h"
#include "clock.h"
#include "settings.h"
#include "test_support.h"

namespace tapforge {
namespace {

class NotifyTest : public ::testing::Test {
 protected:
  NotifyTest() {
    set_log_console(false);
    set_log_file(dir_.file("log.txt"));
  }
  ~NotifyTest() override {
    set_log_file("");
    set_log_console(true);
    Settings::Reset();
  }
  std::string log() {
    std::string s;
    read_whole_file(dir_.file("log.txt"), &s);
    return s;
  }
  testing::TempDir dir_;
};

// The text reaches the command as one word, whatever it holds: nothing of it
// is read by a shell.
TEST_F(NotifyTest, TextIsTheCommandsLastWord) {
  const std::string out = dir_.file("said.txt");
  write_file_atomic(dir_.file("tell.sh"), "printf '%s|' \"$@\" >> \"" + out + "\"\n");
  Settings::notify = {"/bin/sh", dir_.file("tell.sh"), "kelvane"};
  EXPECT_TRUE(notify("节点0需要手动登录; rm -rf / $(reboot)"));
  std::string said;
  read_whole_file(out, &said);
  EXPECT_EQ(said, "kelvane|节点0需要手动登录; rm -rf / $(reboot)|");
  EXPECT_NE(log().find("通知: 节点0需要手动登录"), std::string::npos);
}

TEST_F(NotifyTest, AFailingOrHangingCommandIsReportedAndLetGo) {
  struct Case {
    std::vector<std::string> command;
    const char* says;
  };
  write_file_atomic(dir_.file("hang.sh"), "sleep 100\n");
  const Case cases[] = {{{"/bin/false"}, "exited with status 1"},
                        {{"/bin/sh", dir_.file("hang.sh")}, "ran past its time limit"},
                        {{dir_.file("no-such-program")}, "失败"}};
  Settings::notify_timeout = 0.3;
  for (const auto& c : cases) {
    Settings::notify = c.command;
    EXPECT_FALSE(notify("节点1已结束")) << c.says;
    EXPECT_NE(log().find(c.says), std::string::npos) << log();
  }
  Settings::notify.clear();
  EXPECT_TRUE(notify("nobody listens"));
  EXPECT_EQ(log().find("nobody listens"), std::string::npos);
}

// A text past the size of one argument (128 KiB) would not run the command
// at all: the person gets its start, and the log says how much was cut.
TEST_F(NotifyTest, AnOverlongTextIsCutNotLost) {
  const std::string out = dir_.file("said.txt");
  write_file_atomic(dir_.file("tell.sh"), "printf '%s' \"$1\" > \"" + out + "\"\n");
  Settings::notify = {"/bin/sh", dir_.file("tell.sh")};
  EXPECT_TRUE(notify("节点0需要手动登录游戏账号: " + std::string(300000, 'x')));
  std::string said;
  ASSERT_TRUE(read_whole_file(out, &said));
  EXPECT_EQ(said.rfind("节点0需要手动登录游戏账号: xxx", 0), 0u);
  EXPECT_LT(said.size(), 2100u);
  EXPECT_NE(said.find("more bytes cut)"), std::string::npos) << said.substr(said.size() - 40);
  EXPECT_LT(log().size(), 3000u);
}

// At the time limit the command is stopped with what it started: a script's
// own children do not live on.
TEST_F(NotifyTest, AtTheLimitEveryProcessTheCommandStartedIsStopped) {
  const std::string pid_file = dir_.file("child.pid");
  write_file_atomic(dir_.file("spawn.sh"),
                    "sleep 100 &\necho $! > \"" + pid_file + ".tmp\"\nmv \"" + pid_file + ".tmp\" \"" + pid_file +
                        "\"\nwait\n");
  Settings::notify = {"/bin/sh", dir_.file("spawn.sh")};
  Settings::notify_timeout = 2;
  EXPECT_FALSE(notify("节点1已结束"));
  EXPECT_NE(log().find("ran past its time limit"), std::string::npos) << log();
  std::string text;
  ASSERT_TRUE(read_whole_file(pid_file, &text)) << "the script did not start its child within the limit";
  const int child = std::stoi(text);
  // Killed is gone, or a zombie until its new parent reaps it.
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  for (int i = 0; i < 500 && alive(); ++i) real_sleep(0.01);
  EXPECT_FALSE(alive()) << "the script's child lives on";
  if (alive()) kill(child, SIGKILL);
}

}  // namespace
}  // namespace tapforge
