#include "notify.h"

#include <gtest/gtest.h>

#include "files.h"
#include "log.h"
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

}  // namespace
}  // namespace tapforge
