// The update run: the attempts, their deadline, the installer, the screen's
// shape, on a blank stand-in device or on the simulated client.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "files.h"
#include "opstack.h"
#include "tiyanfu_test_fixture.h"

namespace kelvane {
namespace {

const std::string kScenario = KELVANE_TESTSERVER_SCENARIO;

// The test-server scenario with the client opening on a screen of its own.
std::string client_on(const std::string& screen_yaml, const std::string& events = "") {
  return "include: " + kScenario +
         "\napps: {com.tencent.tmgp.sgamece: {start: 试验, load: 5}}\nscreens:\n  试验:\n    app: "
         "com.tencent.tmgp.sgamece\n" +
         screen_yaml + events;
}

class UpdateRunTest : public testing::TiyanfuFixture {
 protected:
  // The log of each attempt, from its "体验服更新中N" line to the next one's.
  std::map<int, std::string> attempts() {
    const std::string text = log();
    std::map<int, std::string> out;
    const std::regex line("体验服更新中([0-9]+)\n");
    int last = -1;
    size_t from = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      if (last >= 0) out[last] = text.substr(from, it->position() - from);
      last = std::stoi((*it)[1]);
      from = it->position();
    }
    if (last >= 0) out[last] = text.substr(from);
    return out;
  }
  int touches_on(const std::string& element) {
    int n = 0;
    for (const auto& e : trace("touch")) n += e.field("element") == element;
    return n;
  }
};

TEST_F(UpdateRunTest, TheSimulatedClientIsUpdatedInstalledAndLoggedInToItsLobby) {
  auto& u = sim_updater("", kScenario);
  const double start = now();
  EXPECT_TRUE(u.run());
  EXPECT_LT(now() - start, 600);
  EXPECT_TRUE(logged_in_order({"体验服更新中1", "检测到更新图标", "体验服更新中2", "正在更新中....", "确定重启",
                               "检测到登录协议", "还存在开始游戏，有可能体验服正在更新", "体验服更新中3"}))
      << log();
  EXPECT_FALSE(logged("体验服更新中4"));
  EXPECT_FALSE(logged("登录体验服超时"));
  const auto s = screens();
  const std::vector<std::string> want = {"体验服启动", "安装确认",   "体验服启动", "体验服确认", "体验服更新中",
                                         "体验服重启确认", "体验服公告", "体验服登录协议", "体验服同意", "体验服开始",
                                         "体验服年龄", "体验服活动", "体验服大厅"};
  auto at = s.begin();
  for (const auto& w : want) {
    at = std::find(at, s.end(), w);
    ASSERT_NE(at, s.end()) << w;
  }
  EXPECT_EQ(trace("gift").size(), 1u);
  EXPECT_TRUE(tapforge::file_exists("VEXA.ce.0.重新登录.txt"));
  // The panel's close button was learned with its position.
  EXPECT_TRUE(u.Tool->stored_pos("关闭按钮"));
  EXPECT_TRUE(text_of(u.dictfile).find("关闭按钮") != std::string::npos);
}

// A device of another shape is advised once per attempt; one taller than
// wide is taken in landscape order and is fine at 540x960.
TEST_F(UpdateRunTest, ScreenShapes) {
  struct Case {
    int w, h;
    std::pair<int, int> taken;
    bool advice, not_wide;
  };
  const Case cases[] = {
      {540, 960, {960, 540}, false, false},
      {960, 540, {960, 540}, false, false},
      {1920, 1080, {1920, 1080}, true, false},
      {1280, 800, {1280, 800}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.w, c.h));
    auto& u = make_updater(c.w, c.h);
    write_hook("self.timelimit=1\n");  // one attempt
    clear_log();
    EXPECT_FALSE(u.run());
    EXPECT_EQ(u.移动端->resolution, c.taken);
    EXPECT_EQ(u.分辨率16v9, !c.not_wide);
    const std::string res = fmt::format("({}, {})", c.taken.first, c.taken.second);
    EXPECT_EQ(count("分辨率 " + res + " 不是推荐的 (960, 540), 建议修改模拟器设置"), c.advice ? 1 : 0) << log();
    EXPECT_EQ(count("不是推荐的"), c.advice ? 1 : 0);
    EXPECT_EQ(count("=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>=>\n"), c.not_wide ? 1 : 0);
    EXPECT_EQ(count("⚠  警告: 分辨率 " + res + " 不是 16:9, 程序无法正常工作"), c.not_wide ? 1 : 0);
    EXPECT_EQ(count("<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=<=\n"), c.not_wide ? 1 : 0);
  }
}

// On a client that never shows anything: the update position touched at
// attempts 1, 4, 7, ...; from the eleventh on, the device restarted at 14,
// 19, 24 and the client at 15, 20, 25.
TEST_F(UpdateRunTest, AttemptsOneToTwentyFive) {
  auto& u = make_updater();
  EXPECT_FALSE(u.run());
  EXPECT_TRUE(logged("登录体验服超时"));
  const auto runs = attempts();
  ASSERT_GE(runs.size(), 25u);
  for (int k = 1; k <= 25; ++k) {
    SCOPED_TRACE(k);
    const std::string& a = runs.at(k);
    EXPECT_EQ(a.find("强制点击更新位置") != std::string::npos, k % 3 == 1);
    EXPECT_EQ(a.find("重启设备") != std::string::npos, k == 14 || k == 19 || k == 24);
    EXPECT_EQ(a.find("重启体验服") != std::string::npos, k == 15 || k == 20 || k == 25);
  }
  int reboots = 0;
  for (const auto& [k, a] : runs) reboots += k > 10 && k % 5 == 4;
  EXPECT_EQ(client_->reboots, reboots);
}

// A login prompt cuts what is left of the run to 300 s; one seen with less
// than that left changes nothing. The run's limit is the hook's 600 s.
TEST_F(UpdateRunTest, ALoginPromptShortensTheDeadlineOnly) {
  const std::string prompt = "    show: [{image: tpl1723551454028.png, at: [0.0, -0.005]}]\n";
  struct Case {
    const char* name;
    std::string scenario;
    bool moved;
    double least, most;  // when the run ends, seconds after its start
  };
  const Case cases[] = {
      {"at once", client_on(prompt), true, 300, 420},
      {"with 150 s left",
       client_on("    show: []\n", "  提示:\n    app: com.tencent.tmgp.sgamece\n" + prompt +
                                        "events: [{at: 450, go: 提示}]\n"),
       false, 600, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tapforge::removefile("VEXA.ce.0.重新登录.txt");
    auto& u = sim_updater(c.scenario);
    write_hook("self.timelimit=600\n");
    clear_log();
    const double start = now();
    EXPECT_FALSE(u.run());
    EXPECT_TRUE(logged_in_order({"检测到登录协议", "登录体验服超时"})) << log();
    EXPECT_TRUE(tapforge::file_exists("VEXA.ce.0.重新登录.txt"));
    EXPECT_GE(now() - start, c.least);
    EXPECT_LE(now() - start, c.most);
    const double deadline_start = u.Tool->timedict["登录体验服"];
    EXPECT_EQ(deadline_start < start, c.moved);
  }
}

// The attempts are turns of one loop: with a deadline of a day from the hook,
// the sixtieth attempt and after run in the same operation chain as the first.
TEST_F(UpdateRunTest, LongRunsKeepOneFrame) {
  auto& u = make_updater();
  write_hook("self.timelimit=86400\n");
  std::vector<std::string> chains;
  client_->on_check = [&] {
    chains.push_back(tapforge::funs_name());
    // Then a shorter limit ends the run at the next attempt.
    if (chains.size() == 80) write_hook("self.timelimit=1\n");
  };
  EXPECT_FALSE(u.run());
  EXPECT_GE(attempts().size(), 60u);
  EXPECT_EQ(chains.front(), "run");
  EXPECT_EQ(chains.back(), chains.front());
}

// A start button still showing after its touch is touched again and the next
// attempt begins: no age hint, no closing touches, no back icon.
TEST_F(UpdateRunTest, AStartButtonStillShowingLeadsToTheNextAttempt) {
  auto& u = sim_updater(client_on(
      "    show:\n"
      "      - {image: tpl1692947242096.png, at: [-0.004, 0.158]}\n"
      "      - {image: tpl1729676388436.png, at: [0.382, 0.198]}\n"
      "      - {image: tpl1692949580380.png, at: [-0.458, -0.25]}\n"));
  write_hook("self.timelimit=300\n");
  EXPECT_FALSE(u.run());
  const auto runs = attempts();
  ASSERT_GE(runs.size(), 3u);
  for (const auto& [k, a] : runs) {
    if (a.find("登录体验服超时") == std::string::npos) {
      EXPECT_NE(a.find("还存在开始游戏，有可能体验服正在更新"), std::string::npos) << k;
    }
  }
  EXPECT_EQ(touches_on("tpl1692949580380.png"), 0);
  EXPECT_EQ(touches_on("tpl1729676388436.png"), 0);
  for (const auto& e : trace("touch")) {
    const std::pair<std::string, std::string> p{e.field("x"), e.field("y")};
    EXPECT_NE(p, (std::pair<std::string, std::string>{"707", "136"}));
    EXPECT_NE(p, (std::pair<std::string, std::string>{"894", "75"}));
  }
  EXPECT_GE(touches_on("tpl1692947242096.png"), 2 * static_cast<int>(runs.size() - 1));
}

// The install position is touched only over the system's installer; any other
// app in front is left alone, said by name, and the client restarted.
TEST_F(UpdateRunTest, TheInstallPositionIsTouchedOnlyOverTheInstaller) {
  struct Case {
    const char* front;
    int w, h;
    bool touched;
    std::pair<int, int> at;
  };
  const Case cases[] = {
      {"com.android.packageinstaller", 960, 540, true, {691, 314}},
      {"com.google.android.packageinstaller", 960, 540, true, {691, 314}},
      {"com.android.packageinstaller", 1080, 1920, true, {1382, 694}},
      {"com.android.permissioncontroller", 960, 540, false, {691, 314}},
      {"com.tencent.tmgp.sgame", 960, 540, false, {691, 314}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}x{}", c.front, c.w, c.h));
    auto& u = make_updater(c.w, c.h);
    client_->in_front = c.front;
    write_hook("self.timelimit=1\n");
    clear_log();
    EXPECT_FALSE(u.run());
    EXPECT_EQ(client_->tapped(c.at), c.touched);
    EXPECT_EQ(logged(fmt::format("前台是[{}], 不是安卓安装器, 不点击安装位置", c.front)), !c.touched) << log();
    EXPECT_EQ(client_->stops, 1);
  }
}

}  // namespace
}  // namespace kelvane
