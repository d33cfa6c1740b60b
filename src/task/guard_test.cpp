#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "debug_frames.h"
#include "faulty_backend.h"
#include "files.h"
#include "log.h"
#include "meetings.h"
#include "node_status.h"
#include "opstack.h"
#include "program_files.h"
#include "settings.h"
#include "task_test_fixture.h"
#include "vexa_task.h"

namespace kelvane {
namespace {

using tapforge::Settings;

// One node on a manual clock; the device can be made to drop.
class GuardTest : public testing::TaskFixture {
 protected:
  GuardTest() {
    auto faulty = std::make_unique<tapforge::FaultyBackend>(std::make_unique<testing::BlankBackend>());
    faulty_ = faulty.get();
    task_ = make_task_on(std::move(faulty));
  }
  ~GuardTest() override { task_.reset(); }

  tapforge::FaultyBackend* faulty_ = nullptr;
  std::unique_ptr<vexa_task> task_;
};

// Retrying operations call the limit as the idiom says; named so the step
// text carries a recognisable caller.
bool 重试操作(vexa_task& t, int times, bool init, int nstep) {
  OP_SCOPE();
  return t.set_timelimit(times, init, 100, nstep);
}

TEST_F(GuardTest, TimeLimitByStepBoundAndByTime) {
  vexa_task& t = *task_;
  EXPECT_FALSE(重试操作(t, 0, true, 3));
  EXPECT_TRUE(logged("set_timelimit: 重试操作.运行.0.次"));
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(重试操作(t, i, false, 3)) << i;
  EXPECT_TRUE(重试操作(t, 4, false, 3));  // nstep + 1, well within the time
  EXPECT_TRUE(logged("重试操作.运行.4.次...........超时"));
  // init answers false even past the bound and after the time.
  clock_.clock().advance(500);
  EXPECT_FALSE(重试操作(t, 99, true, 3));
  // Time runs out for an attempt within the bound; it stays out (no restart).
  EXPECT_FALSE(重试操作(t, 1, false, 3));
  clock_.clock().advance(101);
  EXPECT_TRUE(重试操作(t, 1, false, 3));
  EXPECT_TRUE(重试操作(t, 2, false, 3));
  // Nothing asked for a sync request.
  EXPECT_FALSE(tapforge::存在同步文件());
}

TEST_F(GuardTest, TimeLimitWithSyncRequestAndOwnKey) {
  vexa_task& t = *task_;
  EXPECT_FALSE(t.set_timelimit(0, true, 10, 5, true, "钥匙"));
  EXPECT_TRUE(t.Tool->timedict.count("钥匙"));
  clock_.clock().advance(11);
  EXPECT_TRUE(t.set_timelimit(1, false, 10, 5, true, "钥匙"));
  // No caller frame here: the step text starts with an empty name.
  EXPECT_EQ(tapforge::readfile(tapforge::独立同步文件(0)).front(), "set_timelimit:.运行.1.次...........超时");
}

TEST_F(GuardTest, SyncRequestTextAndTarget) {
  vexa_task& t = *task_;
  {
    OP_SCOPE();  // "TestBody"
    t.创建同步文件();
  }
  EXPECT_EQ(text_of(tapforge::独立同步文件(0)), "TestBody:TestBody.创建同步文件");
  EXPECT_FALSE(tapforge::file_exists(tapforge::辅助同步文件()));
  t.组队模式 = true;
  t.创建同步文件("原因");
  EXPECT_EQ(text_of(tapforge::辅助同步文件()), ":原因");
}

TEST_F(GuardTest, GuardOrderOfTests) {
  vexa_task& t = *task_;
  const std::string own = tapforge::独立同步文件(0), shared = tapforge::辅助同步文件();
  EXPECT_TRUE(t.check_run_status());

  // A shared request left behind is no concern of a run of one node.
  tapforge::touch同步文件(shared, "old");
  EXPECT_TRUE(t.check_run_status());
  t.totalnode_bak = 2;
  EXPECT_FALSE(t.check_run_status());
  EXPECT_TRUE(logged("失败:存在[" + shared + "]"));
  tapforge::removefile(shared);

  // Re-login file: own request written, then the shared one in team mode.
  t.组队模式 = true;
  tapforge::touchfile(t.重新登录FILE, "x");
  EXPECT_FALSE(t.check_run_status());
  EXPECT_EQ(text_of(own), "[]失败:存在[" + t.重新登录FILE + "]");
  EXPECT_EQ(text_of(shared), "[]失败:存在[" + own + "]");
  tapforge::removefile(t.重新登录FILE);
  tapforge::removefile(shared);

  // The cannot-team file ends team mode first: the own request stays the node's.
  tapforge::touchfile(t.无法进行组队FILE, "alone");
  EXPECT_FALSE(t.check_run_status());
  EXPECT_FALSE(t.组队模式);
  EXPECT_FALSE(tapforge::file_exists(shared));
  tapforge::removefile(own);
  EXPECT_TRUE(t.check_run_status());
}

TEST_F(GuardTest, LostDeviceMakesARequestWithTheCallChain) {
  vexa_task& t = *task_;
  faulty_->drop_after(0);
  {
    OP_SCOPE();
    EXPECT_FALSE(t.check_run_status());
  }
  EXPECT_TRUE(logged("连接设备 Fake:///0 失败 2/2"));
  EXPECT_EQ(text_of(tapforge::独立同步文件(0)), "check_run_status:[TestBody]失败:无法connect");
  // The device back: a single reconnection is enough, but the request still stands.
  faulty_->restore();
  EXPECT_FALSE(t.check_run_status());
  tapforge::removefile(tapforge::独立同步文件(0));
  EXPECT_TRUE(t.check_run_status());
}

TEST_F(GuardTest, StopAloneWritesStopFileAndOwnRequestOnly) {
  vexa_task& t = *task_;
  t.STOP("再见");
  EXPECT_TRUE(logged("立刻结束程序END.再见"));
  EXPECT_TRUE(tapforge::stopnow());
  EXPECT_EQ(text_of(tapforge::独立同步文件(0)), "STOP:再见");
  EXPECT_FALSE(tapforge::file_exists(tapforge::辅助同步文件()));
  EXPECT_FALSE(tapforge::file_exists(t.无法进行组队FILE));
  EXPECT_EQ(tapforge::node_ended(0).value_or("?"), "再见");
}

// kelvane-status learns of a request and of the node's end from its file.
TEST_F(GuardTest, StatusFileCarriesTheRequestAndTheEnd) {
  vexa_task& t = *task_;
  t.当前状态 = "对战状态";
  t.创建同步文件("画面卡住");
  auto s = read_status(status_file(0), nullptr);
  ASSERT_TRUE(s);
  EXPECT_NE(s->last_sync.find("画面卡住"), std::string::npos) << s->last_sync;
  EXPECT_EQ(s->last_sync_at, tapforge::now());
  EXPECT_EQ(s->run_status, "对战状态");
  EXPECT_TRUE(s->ended.empty());
  t.END("再见");
  s = read_status(status_file(0), nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ended, "再见");
}

// Where the screen state stays the room, the status shows the cycle's step,
// and the pages after a battle show as such; the state itself is untouched.
TEST_F(GuardTest, StatusShowsTheStepOfTheCycle) {
  vexa_task& t = *task_;
  auto shown = [] { return read_status(status_file(0), nullptr).value_or(NodeStatus()).shown; };
  t.更新界面记录("房间中");
  EXPECT_EQ(shown(), "房间中");
  {
    CycleStep step(t, "匹配中");
    EXPECT_EQ(shown(), "匹配中");
    step.set("加载中");
    EXPECT_EQ(shown(), "加载中");
    EXPECT_EQ(t.当前界面, "房间中");
  }
  EXPECT_EQ(shown(), "房间中");
  t.in_battle_end = true;
  t.更新界面记录("未知");
  EXPECT_EQ(shown(), "结算中");
  t.in_battle_end = false;
  t.report_status();
  EXPECT_EQ(shown(), "未知");
}

// The week's counts live in the status file: a run that starts again the
// same day adds to what the earlier run counted, a new day starts at nothing.
TEST_F(GuardTest, StatusCarriesTheWeekAcrossARestartAndANewDay) {
  auto history = [] { return read_status(status_file(0), nullptr).value_or(NodeStatus()).history; };
  task_->battles_today = 3;
  task_->gifts_today = 1;
  task_->report_status();
  task_.reset();
  task_ = make_task();
  task_->battles_today = 2;
  task_->report_status();
  EXPECT_EQ(history(), (std::vector<DayCount>{{"2026-12-15", 5, 1}}));
  clock_.clock().advance(86400);
  task_->初始化(false);
  task_->battles_today = 1;
  task_->report_status();
  EXPECT_EQ(history(), (std::vector<DayCount>{{"2026-12-15", 5, 1}, {"2026-12-16", 1, 0}}));
}

// A request saves the last frame looked at, once per frame and request, in
// the node's debug folder, and the status names it. The guard's re-login
// request, written at every check while the file stays, is noted once.
TEST_F(GuardTest, RequestsSaveTheLastFrameOnceAndTheStatusNamesIt) {
  namespace fs = std::filesystem;
  vexa_task& t = *task_;
  t.创建同步文件("还没有看过屏幕");
  EXPECT_TRUE(t.last_debug_frame.empty());

  // Its image is missing: the look is recorded all the same, with no box.
  const auto probe = tapforge::make_template("tpl1000000000001.png", {0, 0});
  t.Tool->exists(probe);
  t.创建同步文件("画面卡住");
  auto s = read_status(status_file(0), nullptr);
  ASSERT_TRUE(s);
  const std::string dir = fs::absolute("debug/node0").lexically_normal().string();
  EXPECT_EQ(s->debug_dir, dir);
  EXPECT_EQ(s->last_debug_frame, t.last_debug_frame);
  const fs::path frame(s->last_debug_frame);
  EXPECT_EQ(frame.parent_path().string(), dir);
  EXPECT_TRUE(tapforge::is_debug_frame_name(frame.filename().string())) << frame;
  EXPECT_EQ(frame.filename().string().substr(16), tapforge::request_operation(s->last_sync) + ".jpg");
  EXPECT_EQ(tapforge::list_debug_frames(dir).size(), 1u);

  t.创建同步文件("画面卡住");  // nothing looked at since: nothing new to show
  EXPECT_EQ(tapforge::list_debug_frames(dir).size(), 1u);
  t.Tool->exists(probe);
  t.创建同步文件("画面卡住");
  EXPECT_EQ(tapforge::list_debug_frames(dir).size(), 2u);

  tapforge::touchfile(t.重新登录FILE, "需要重新登录");
  t.Tool->exists(probe);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(t.check_run_status());
  EXPECT_EQ(tapforge::list_debug_frames(dir).size(), 3u);
  s = read_status(status_file(0), nullptr);
  ASSERT_TRUE(s);
  EXPECT_NE(s->last_sync.find(t.重新登录FILE), std::string::npos) << s->last_sync;
  EXPECT_EQ(s->last_debug_frame, t.last_debug_frame);
  EXPECT_TRUE(s->manual_login);
}

TEST_F(GuardTest, EndInATeamTellsTheOthers) {
  vexa_task& t = *task_;
  t.totalnode_bak = 3;
  t.END("走了");
  EXPECT_EQ(text_of(t.无法进行组队FILE), "走了");
  EXPECT_EQ(tapforge::node_ended(0).value_or("?"), "走了");
  EXPECT_FALSE(tapforge::stopnow());
}

// A lost teammate ends team play at once: no shared request is left for the
// others to meet on, and the cannot-team file says who left and why. A note
// of an earlier run (same run identifier, another run tag) is no teammate.
TEST_F(GuardTest, EndedTeammateOfThisRunIsDroppedOnce) {
  vexa_task& t = *task_;
  t.totalnode_bak = t.totalnode = t.Tool->totalnode = 3;
  t.组队模式 = true;
  setenv("TAPFORGE_RUN", "yesterday", 1);
  tapforge::mark_node_ended(2, "只战一天,本进程结束");
  setenv("TAPFORGE_RUN", "today", 1);
  EXPECT_FALSE(t.drop_ended_teammate());
  EXPECT_EQ(t.totalnode, 3);

  tapforge::touch同步文件("", "新的一天初始化");
  tapforge::mark_node_ended(2, "its process ended: signal 9 (Killed)");
  EXPECT_TRUE(t.drop_ended_teammate());
  EXPECT_FALSE(tapforge::file_exists(tapforge::辅助同步文件()));
  EXPECT_EQ(text_of(t.无法进行组队FILE), "节点2已结束: its process ended: signal 9 (Killed)");
  EXPECT_FALSE(t.组队模式);
  EXPECT_EQ(t.totalnode, 1);
  EXPECT_EQ(t.Tool->totalnode, 1);
  EXPECT_TRUE(t.check_run_status());
  EXPECT_FALSE(t.drop_ended_teammate());  // already alone
  unsetenv("TAPFORGE_RUN");
}

TEST_F(GuardTest, RestartAndLoginPutsTheRunStatusBack) {
  vexa_task& t = *task_;
  t.当前状态 = "对战状态";
  EXPECT_TRUE(t.重启并登录(0));  // login is not built here: it answers true
  EXPECT_EQ(t.当前状态, "对战状态");
}

TEST_F(GuardTest, FileLinesStayOnOneLine) {
  const std::string f = work_.file("reason.txt");
  struct Case {
    const char* content;
    const char* joined;
  };
  // A re-login or cannot-team file that anyone wrote: a terminal's escape and
  // a carriage return inside a line forge nothing.
  const Case cases[] = {{"", ""},
                        {"one\n", "one"},
                        {"  a \n\n b\r\nc", "a | b | c"},
                        {"需要\x1b[2J登录\r[12-15 10:00:00] fake\n", "需要\\x1b[2J登录\\x0d[12-15 10:00:00] fake"}};
  for (const Case& c : cases) {
    tapforge::write_file_atomic(f, c.content);
    EXPECT_EQ(vexa_task::file_lines(f), c.joined) << c.content;
  }
  EXPECT_EQ(vexa_task::file_lines(work_.file("missing")), "");
}

}  // namespace
}  // namespace kelvane
