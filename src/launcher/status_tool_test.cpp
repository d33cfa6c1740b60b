#include "status_tool.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "clock.h"
#include "files.h"
#include "live_frame.h"
#include "log.h"
#include "settings.h"
#include "status_server.h"
#include "test_support.h"

namespace kelvane {
namespace {

using tapforge::Settings;

class StatusToolTest : public ::testing::Test {
 protected:
  StatusToolTest() {
    tapforge::set_log_console(false);
    config_ = dir_.file("run.yaml");
    tapforge::write_file_atomic(config_, "LINK_dict: {0: 'Sim:///a', 1: 'Sim:///b', 2: 'Sim:///c'}\ntmpdir: " +
                                             dir_.file("tmp") + "\n");
    EXPECT_TRUE(Settings::Config(config_));
    tapforge::set_log_file("");
  }
  ~StatusToolTest() override {
    Settings::Reset();
    tapforge::set_log_console(true);
  }
  NodeStatus node(int n) {
    NodeStatus s;
    s.node = n;
    s.link = Settings::LINK_dict[n];
    s.pid = static_cast<int>(getpid());  // a process that runs
    s.screen = "大厅中";
    s.run_status = "对战状态";
    s.jinristep = 7;
    s.cycles_today = 6;
    s.updated = tapforge::now() - 30;
    s.last_screenshot = tapforge::now() - 4;
    return s;
  }
  tapforge::testing::TempDir dir_;
  tapforge::testing::ManualClockScope clock_;
  std::string config_;
};

// A process that is gone shows as gone whatever its file says; an end
// written shows with its reason.
TEST_F(StatusToolTest, GoneProcessShowsStoppedWhateverTheFileSays) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  NodeStatus gone = node(0), ended = node(1);
  gone.pid = static_cast<int>(child);
  ended.pid = static_cast<int>(child);
  ended.ended = "Ctrl-C";
  ASSERT_TRUE(write_status(gone));
  ASSERT_TRUE(write_status(ended));
  const auto rows = status_rows(tapforge::now());
  EXPECT_FALSE(rows[0].alive);
  EXPECT_EQ(rows[0].flags, (std::vector<std::string>{"进程已不在 (pid " + std::to_string(child) + ")"}));
  EXPECT_EQ(rows[1].flags, (std::vector<std::string>{"已结束: Ctrl-C", "进程已不在 (pid " + std::to_string(child) + ")"}));
  const std::string table = status_table(rows, tapforge::now());
  EXPECT_NE(table.find("已停止"), std::string::npos) << table;
  EXPECT_NE(table.find("已结束"), std::string::npos) << table;
  EXPECT_EQ(table.find("对战状态"), std::string::npos) << table;
}

// A status file that names another configuration (a tmpdir shared by hand)
// is not this configuration's node.
TEST_F(StatusToolTest, RowsLeaveOutAnotherConfigurationsFile) {
  NodeStatus mine = node(0), other = node(1);
  mine.config = tapforge::absolute_config_path(config_);
  other.config = "/elsewhere/other.yaml";
  ASSERT_TRUE(write_status(mine));
  ASSERT_TRUE(write_status(other));
  const auto rows = status_rows(tapforge::now());
  EXPECT_TRUE(rows[0].status);
  EXPECT_FALSE(rows[1].status);
  EXPECT_NE(rows[1].problem.find("/elsewhere/other.yaml"), std::string::npos) << rows[1].problem;
}

// A node that plays, one that waits for a login by hand and has stopped
// changing, and one that has written no status yet; a request text from the
// game cannot inject markup into the page.
TEST_F(StatusToolTest, RowsFlagWhatNeedsAPerson) {
  NodeStatus a = node(0);
  a.last_sync = "登录游戏:<script>alert(1)</script>";
  a.last_sync_at = tapforge::now() - 600;
  ASSERT_TRUE(write_status(a));
  NodeStatus b = node(1);
  b.manual_login = true;
  b.updated = tapforge::now() - 2 * kStaleSeconds;
  ASSERT_TRUE(write_status(b));

  const auto rows = status_rows(tapforge::now());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].flags.empty());
  EXPECT_EQ(rows[1].flags, (std::vector<std::string>{"需要手动登录", "长时间无变化"}));
  EXPECT_FALSE(rows[2].status);

  const std::string table = status_table(rows, tapforge::now());
  EXPECT_NE(table.find("对战状态"), std::string::npos) << table;
  EXPECT_NE(table.find("(10 min)"), std::string::npos) << table;
  EXPECT_NE(table.find("需要手动登录"), std::string::npos) << table;
  EXPECT_NE(table.find("尚无状态"), std::string::npos) << table;

  const std::string page = status_html(rows, tapforge::now());
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("<tr id=\"node-1\" class=\"flagged\">"), std::string::npos);
}

// Everything a node tells shows on its card: the screen as it is, mode and
// difficulty, the day's battles and gifts, start and running time, its
// process, missing images, the last request and its frame, the last lines
// of its log (escaped), the week's chart and the routes; a node that ended
// says so with its reason, and a dead pid reads as gone.
TEST_F(StatusToolTest, PageShowsEverythingANodeTells) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);

  const std::string log = dir_.file("node0.log");
  std::string text;
  for (int i = 1; i <= 9; ++i) text += fmt::format("[12-15 09:5{}:00] line {}\n", i, i);
  ASSERT_TRUE(tapforge::write_file_atomic(log, text + "[12-15 10:00:00] <b>匹配</b>\x1b[2J\n"));
  NodeStatus a = node(0);
  a.shown = "加载中";
  a.screen = "房间中";
  a.mode = "5v5匹配";
  a.difficulty = "青铜 快速";
  a.battles_today = 4;
  a.gifts_today = 2;
  a.started = tapforge::now() - 3900;
  a.missing_images = 3;
  a.images_total = 224;
  a.log_file = log;
  a.last_sync = "进入大厅:画面卡住";
  a.last_sync_at = tapforge::now() - 60;
  a.history = {{"2026-12-08", 99, 99}, {"2026-12-13", 11, 5}, {"2026-12-15", 4, 2}};
  ASSERT_TRUE(write_status(a));
  ASSERT_TRUE(tapforge::write_file_atomic(tapforge::live_frame_file(0), "JPEG"));
  NodeStatus b = node(1);
  b.pid = static_cast<int>(child);
  b.ended = "只战一天,本进程结束";
  b.started = tapforge::now() - 600;
  b.updated = tapforge::now() - 120;
  ASSERT_TRUE(write_status(b));

  const auto rows = status_rows(tapforge::now());
  const std::string page = status_html(rows, tapforge::now(), 10, true);
  auto has = [&](const std::string& part) { return page.find(part) != std::string::npos; };
  const std::string shown[] = {
      "<td class=\"screen\">加载中</td>",
      "5v5匹配 青铜 快速 单人",
      "<td class=\"today\">4 / 2</td>",
      "12-15 08:55:00 (1 h 05 min)",
      fmt::format("运行中 (pid {})", getpid()),
      "<td class=\"missing\">3 / 224</td>",
      "进入大厅:画面卡住 (60 s)",
      "<img class=\"live\" src=\"/node/0/live.jpg\"",
      "[12-15 09:55:00] line 5\n",
      "&lt;b&gt;匹配&lt;/b&gt;\\x1b[2J",
      "data-day=\"2026-12-13\"><rect x=\"206\" y=\"20\" width=\"16\" height=\"90\"",
      "data-day=\"2026-12-09\"><rect x=\"30\" y=\"110\" width=\"16\" height=\"0\"",
      // The node that ended: its reason, its gone process, how long it ran.
      "<p class=\"ended\">已结束: 只战一天,本进程结束</p>",
      fmt::format("进程已不在 (pid {})", child),
      "12-15 09:50:00 (8 min)",
      "<code>/node/0/status.yaml</code>",
      "<code>/node/1/live.jpg</code>",
  };
  for (const auto& part : shown) EXPECT_TRUE(has(part)) << part << "\n" << page;
  // Six lines of the log, the oldest left out; a day past the week is not drawn.
  EXPECT_FALSE(has("line 4\n")) << page;
  EXPECT_FALSE(has("data-day=\"2026-12-08\"")) << page;
  EXPECT_FALSE(has("<b>")) << page;
  EXPECT_FALSE(has("\x1b")) << page;
  EXPECT_FALSE(has("/node/1/live.jpg\" alt")) << page;  // node 1 has no picture
}

// Whoever writes a status file cannot drive the terminal of the person who
// reads the table: an escape clears no screen, a CR or LF forges no row. The
// file itself is the owner's to read.
TEST_F(StatusToolTest, TableShowsControlCharactersEscapedAndTheFileIsPrivate) {
  NodeStatus a = node(0);
  a.screen = "大厅\x1b[2J";
  a.run_status = "\r\n9    fake";
  a.ended = "done\x1b]0;title\x07";
  const mode_t old = umask(022);
  ASSERT_TRUE(write_status(a));
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(status_file(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string table = status_table(status_rows(tapforge::now()), tapforge::now());
  for (char c : table) EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << table;
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 4) << table;  // the head and three nodes
  EXPECT_NE(table.find("大厅\\x1b[2J"), std::string::npos) << table;
  EXPECT_NE(table.find("done\\x1b]0;title\\x07"), std::string::npos) << table;
}

TEST_F(StatusToolTest, ProgramPrintsTheTableOrWritesThePage) {
  ASSERT_TRUE(write_status(node(0)));
  std::ostringstream out, err;
  EXPECT_EQ(status_tool({config_}, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("大厅中"), std::string::npos) << out.str();

  const std::string page = dir_.file("status.html");
  EXPECT_EQ(status_tool({config_, "--html", page}, out, err), 0) << err.str();
  std::string html;
  ASSERT_TRUE(tapforge::read_whole_file(page, &html));
  EXPECT_NE(html.find("node-2"), std::string::npos);

  std::ostringstream bad;
  EXPECT_EQ(status_tool({dir_.file("missing.yaml")}, out, bad), 2);
  EXPECT_NE(bad.str().find("missing.yaml"), std::string::npos) << bad.str();
  for (const char* minutes : {"nan", "inf", "0"}) {
    std::ostringstream said;
    EXPECT_EQ(status_tool({config_, "--stale", minutes}, out, said), 2) << minutes;
    EXPECT_NE(said.str().find("--stale"), std::string::npos) << said.str();
  }
  tapforge::write_file_atomic(status_file(2), "node: [not, a, number]\n");
  const auto rows = status_rows(tapforge::now());
  EXPECT_FALSE(rows[2].status);
  EXPECT_NE(rows[2].problem.find("not a node status"), std::string::npos);
}

// A number no count can hold, a status that is a link to another file, and
// one far larger than any status: each row says why, and nothing of the
// file is shown (a cast would show -2147483648, a link the other file).
TEST_F(StatusToolTest, RefusesStatusFilesItCannotTrust) {
  const std::string fields[] = {"cycles_today: 1e300", "jinristep: .nan", "runstep: -1e300", "pid: .inf",
                                "node: 2147483648",    "battles_today: -.inf", "last_screenshot: .nan",
                                "updated: .inf",       "last_sync_at: -.inf"};
  for (const std::string& field : fields) {
    ASSERT_TRUE(tapforge::write_file_atomic(status_file(0), "run_status: 对战状态\n" + field + "\n"));
    const auto rows = status_rows(tapforge::now());
    EXPECT_FALSE(rows[0].status) << field;
    const std::string key = field.substr(0, field.find(':'));
    EXPECT_NE(rows[0].problem.find("not a node status (" + key + ":"), std::string::npos) << rows[0].problem;
    const std::string table = status_table(rows, tapforge::now());
    EXPECT_EQ(table.find("-2147483648"), std::string::npos) << table;
    EXPECT_EQ(table.find("nan"), std::string::npos) << table;
  }

  NodeStatus other = node(1);
  other.run_status = "别处的状态";
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("other.yaml"), tapforge::to_yaml(other.to_value())));
  std::filesystem::create_symlink(dir_.file("other.yaml"), status_file(1));

  NodeStatus big = node(2);
  big.last_sync = std::string(kMaxStatusBytes, 'x');
  ASSERT_TRUE(tapforge::save_yaml(big.to_value(), status_file(2)));

  const auto rows = status_rows(tapforge::now());
  EXPECT_FALSE(rows[1].status);
  EXPECT_NE(rows[1].problem.find("symbolic link"), std::string::npos) << rows[1].problem;
  EXPECT_FALSE(rows[2].status);
  EXPECT_NE(rows[2].problem.find("longer than"), std::string::npos) << rows[2].problem;
  EXPECT_EQ(status_html(rows, tapforge::now()).find("别处的状态"), std::string::npos);
  EXPECT_EQ(answer_status_request("/node/2/status.yaml", tapforge::now(), kStaleSeconds).status, 404);
}

}  // namespace
}  // namespace kelvane
