#include "emulator.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "files.h"
#include "log.h"
#include "settings.h"
#include "test_support.h"

namespace tapforge {
namespace {

// A stand-in MuMuManager.exe: records its arguments, answers `control` with
// errcode 0 (or -1 when the file "fail" exists, or hangs when "hang" does)
// and `info` with Android started from the ready_at-th call on.
const char* kFakeManager = R"(#!/bin/sh
d=$(dirname "$0")
echo "$@" >> "$d/calls"
[ -f "$d/hang" ] && exec sleep 30
case "$1" in
  control)
    if [ -f "$d/fail" ]; then echo '{"errcode":-1,"errmsg":"no such instance"}'; else echo '{"errcode":0}'; fi ;;
  info)
    c=$(( $(cat "$d/count" 2>/dev/null || echo 0) + 1 )); echo $c > "$d/count"
    if [ $c -ge $(cat "$d/ready_at" 2>/dev/null || echo 1) ]; then
      printf '{\n\t"adb_host_ip": "127.0.0.1",\n\t"adb_port": 16448,\n\t"is_android_started": true\n}\n'
    else
      echo '{"is_android_started": false, "is_process_started": true}'
    fi ;;
esac
)";

class MuMuTest : public ::testing::Test {
 protected:
  MuMuTest() {
    manager_ = dir_.file("MuMuManager.exe");
    write_file_atomic(manager_, kFakeManager);
    chmod(manager_.c_str(), 0755);
    set_log_console(false);
    set_log_file(dir_.file("log.txt"));
  }
  ~MuMuTest() override {
    set_log_file("");
    set_log_console(true);
    Settings::Reset();
  }
  std::string calls() {
    std::string s;
    read_whole_file(dir_.file("calls"), &s);
    return s;
  }
  std::string log() {
    std::string s;
    read_whole_file(dir_.file("log.txt"), &s);
    return s;
  }

  testing::ManualClockScope clock_;
  testing::TempDir dir_;
  std::string manager_;
};

TEST_F(MuMuTest, ControlOnlyWhenTheFolderHoldsTheManager) {
  testing::TempDir empty;
  struct Case {
    std::string dir;
    std::map<int, std::string> instances;
    bool control;
  } cases[] = {
      {"", {{0, "0"}}, false},
      {"此处填写MuMuManager.exe所在的文件夹, 例如 C:\\Program Files\\Netease\\MuMu\\nx_main", {{0, "0"}}, false},
      {empty.path(), {{0, "0"}}, false},
      {dir_.path(), {{0, "2"}}, true},
      {dir_.path(), {{1, "2"}}, false},        // no instance for node 0
      {dir_.path(), {{0, "2; reboot"}}, false},
      {dir_.path(), {{0, "-1"}}, false},
  };
  for (const auto& c : cases) {
    Settings::MuMudir = c.dir;
    Settings::MuMu_Instance = c.instances;
    auto control = make_emulator_control(0);
    EXPECT_EQ(control != nullptr, c.control) << c.dir << " " << c.instances.begin()->second;
  }
  Settings::MuMudir = dir_.path();
  Settings::MuMu_Instance = {{0, "2"}};
  auto control = make_emulator_control(0);
  ASSERT_TRUE(control);
  EXPECT_EQ(static_cast<MuMuControl*>(control.get())->adb_port(), 16448);
}

TEST_F(MuMuTest, RestartWaitsUntilAndroidHasStarted) {
  write_file_atomic(dir_.file("ready_at"), "3\n");
  MuMuControl mumu(manager_, 2);
  EXPECT_TRUE(mumu.restart());
  EXPECT_EQ(calls(), "control -v 2 restart\ninfo -v 2\ninfo -v 2\ninfo -v 2\n");
}

TEST_F(MuMuTest, LaunchGivesUpWhenAndroidNeverStarts) {
  write_file_atomic(dir_.file("ready_at"), "1000\n");
  MuMuControl mumu(manager_, 0);
  mumu.set_boot_wait(20);
  double start = clock_.clock().now();
  EXPECT_FALSE(mumu.launch());
  EXPECT_GE(clock_.clock().now() - start, 20);
  EXPECT_NE(log().find("did not start Android within 20 s"), std::string::npos) << log();
}

TEST_F(MuMuTest, ShutdownRefusedByTheManagerIsAFailure) {
  write_file_atomic(dir_.file("fail"), "");
  MuMuControl mumu(manager_, 1);
  EXPECT_FALSE(mumu.shutdown());
  EXPECT_EQ(calls(), "control -v 1 shutdown\n");
  EXPECT_NE(log().find("MuMu shutdown instance 1 failed: answered {\"errcode\":-1"), std::string::npos) << log();
}

TEST_F(MuMuTest, AManagerThatHangsIsKilledAtTheTimeLimit) {
  write_file_atomic(dir_.file("hang"), "");
  MuMuControl mumu(manager_, 1);
  mumu.set_time_limit(0.3);
  EXPECT_FALSE(mumu.shutdown());
  EXPECT_NE(log().find("did not finish"), std::string::npos) << log();
}

TEST_F(MuMuTest, AManagerThatCannotRunIsAFailure) {
  MuMuControl mumu(dir_.file("missing/MuMuManager.exe"), 1);
  EXPECT_FALSE(mumu.launch());
  EXPECT_NE(log().find("cannot run"), std::string::npos) << log();
}

TEST(MuMuInfo, ParsesTheManagersJson) {
  std::string error;
  auto up = parse_mumu_info(
      "{\"adb_host_ip\":\"127.0.0.1\",\"adb_port\":16384,\"is_android_started\":true,\"name\":\"MuMu\"}", &error);
  ASSERT_TRUE(up) << error;
  EXPECT_TRUE(up->android_started);
  EXPECT_EQ(up->adb_host, "127.0.0.1");
  EXPECT_EQ(up->adb_port, 16384);

  auto down = parse_mumu_info("{\"is_android_started\": false, \"is_process_started\": false}\r\n", &error);
  ASSERT_TRUE(down) << error;
  EXPECT_FALSE(down->android_started);
  EXPECT_EQ(down->adb_port, 0);

  auto text_port = parse_mumu_info("{\"is_android_started\":true,\"adb_port\":\"16416\"}", &error);
  ASSERT_TRUE(text_port);
  EXPECT_EQ(text_port->adb_port, 16416);

  for (const char* bad : {"", "error: instance not found", "{\"adb_port\":16384}", "[1, 2]", "{\"is_android_started\":",
                          "{\"is_android_started\":\"yes\"}"})
    EXPECT_FALSE(parse_mumu_info(bad, &error)) << bad;
}

}  // namespace
}  // namespace tapforge
