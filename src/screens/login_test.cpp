// Login against the in-process simulated device on a manual clock: the whole
// way from an update notice to the lobby, an update that never ends or needs
// its button and a restart, the parental notice and the age hint, a box that
// keeps a notice up, an account that must log in again by hand, an account
// that stays away too long, a screen that cannot be touched, and the retry
// chain on a screen login does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "faulty_backend.h"
#include "files.h"
#include "meetings.h"
#include "sim_backend.h"
#include "sim_task_fixture.h"
#include "trace.h"
#include "vexa_task.h"

namespace kelvane {
namespace {

// The device stops taking touches from a moment of the clock on.
class TouchesEndBackend : public tapforge::FaultyBackend {
 public:
  using FaultyBackend::FaultyBackend;
  void fail_touches_from(double t) { from_ = t; }
  bool tap(int x, int y, double d) override { return tapforge::now() < from_ && FaultyBackend::tap(x, y, d); }

 private:
  double from_ = std::numeric_limits<double>::infinity();
};

class LoginTest : public testing::SimTaskFixture {
 protected:
  // Node 0 on a scenario of testdata, its images first in figdirs; the game
  // is not running yet.
  vexa_task& start(const std::string& scenario) {
    start_sim(std::string(LOGIN_TESTDATA) + "/" + scenario, 0, [this](std::unique_ptr<tapforge::Backend> inner) {
      auto faulty = std::make_unique<TouchesEndBackend>(std::move(inner));
      faulty_ = faulty.get();
      return std::unique_ptr<tapforge::Backend>(std::move(faulty));
    });
    return *task_;
  }

  int count_of(const std::string& kind, const std::string& field, const std::string& value) {
    const auto all = trace(kind);
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const sim::TraceEntry& e) { return e.field(field) == value; }));
  }

  // The times of the touches at a pixel.
  std::vector<double> touches_at(int x, int y) {
    std::vector<double> out;
    for (const auto& e : trace("touch"))
      if (e.field("x") == std::to_string(x) && e.field("y") == std::to_string(y)) out.push_back(e.t);
    return out;
  }

  TouchesEndBackend* faulty_ = nullptr;
};

TEST_F(LoginTest, FromTheUpdateNoticeThroughTheAgreementsToTheLobby) {
  vexa_task& t = start("login_update.yaml");
  EXPECT_TRUE(t.登录游戏());

  EXPECT_EQ(screens(), (std::vector<std::string>{"launcher", "更新", "下载", "更新完成", "用户协议", "权限",
                                                  "许可", "登录", "大厅"}));
  EXPECT_EQ(count_of("popup", "action", "close"), 3);
  for (const char* line : {"登录游戏1", "更新中0", "正在下载资源包", "更新中1", "更新完成", "登录游戏.用户协议和隐私政策",
                           "登录游戏.确定权限列表", "登录游戏.游戏许可和隐私保护协议"})
    EXPECT_TRUE(logged(line)) << line;
  EXPECT_FALSE(logged("没有检测到登录界面"));
  // Agreements remember where their buttons were.
  EXPECT_TRUE(t.Tool->stored_pos("同意协议"));
  EXPECT_TRUE(t.Tool->stored_pos("同意游戏"));

  EXPECT_TRUE(t.大厅严格判断());
  EXPECT_EQ(t.当前界面, "大厅中");
  EXPECT_TRUE(t.check_run_status());
}

TEST_F(LoginTest, AnAccountThatMustLogInAgainStopsEveryGuardUntilTheNextLogin) {
  // Before the next login the main loop's sync handling has removed the own
  // sync file; the account is either still logged out or was logged in by hand.
  struct Case {
    double wait;
    bool still_logged_out;
  };
  for (const Case c : {Case{60, true}, Case{700, false}}) {
    SCOPED_TRACE(c.wait);
    vexa_task& t = start("login_relogin.yaml");
    EXPECT_TRUE(t.登录游戏());
    EXPECT_TRUE(tapforge::file_exists(t.重新登录FILE));
    EXPECT_NE(text_of(t.Tool->独立同步文件()).find("需要重新登录"), std::string::npos);

    // Every guard fails, and a later attempt of login touches nothing.
    const size_t touches = trace("touch").size();
    EXPECT_FALSE(t.check_run_status());
    tapforge::removefile(t.Tool->独立同步文件());
    EXPECT_FALSE(t.check_run_status());
    EXPECT_TRUE(logged("失败:存在[" + t.重新登录FILE + "]"));
    EXPECT_TRUE(t.登录游戏(1, true));
    EXPECT_EQ(trace("touch").size(), touches);

    clock_.clock().advance(c.wait);
    tapforge::removefile(t.Tool->独立同步文件());
    EXPECT_TRUE(t.登录游戏());
    EXPECT_EQ(tapforge::file_exists(t.重新登录FILE), c.still_logged_out);
    EXPECT_EQ(t.check_run_status(), !c.still_logged_out);
    EXPECT_EQ(screens().back(), c.still_logged_out ? "重新登录" : "大厅");
    if (!c.still_logged_out) {
      EXPECT_TRUE(t.大厅严格判断());
    }

    // The daily initialisation clears the file as well.
    tapforge::touchfile(t.重新登录FILE, "x");
    t.初始化(false);
    tapforge::removefile(t.Tool->独立同步文件());
    EXPECT_TRUE(t.check_run_status());

    task_.reset();
    sim::forget_sim_devices();
    clear_log();
  }
}

TEST_F(LoginTest, TwoHoursOutOfTheGameMarkTheAccountForALoginByHand) {
  vexa_task& t = start("login_update.yaml");
  t.Tool->timedict["账号在线"] = tapforge::now() - 7201;
  EXPECT_TRUE(t.登录游戏());
  EXPECT_TRUE(logged("两小时进不去, 可能是游戏账号退出了"));
  EXPECT_TRUE(tapforge::file_exists(t.重新登录FILE));
  EXPECT_FALSE(logged("登录游戏1"));  // no attempt counted
  EXPECT_TRUE(trace("touch").empty());
  EXPECT_FALSE(t.check_run_status());
}

TEST_F(LoginTest, AScreenThatTakesNoTouchIsASyncRequest) {
  vexa_task& t = start("login_update.yaml");
  faulty_->fail_touches(true);
  EXPECT_TRUE(t.登录游戏());
  EXPECT_NE(text_of(t.Tool->独立同步文件()).find("登录游戏: 无法触摸屏幕"), std::string::npos);
  EXPECT_FALSE(logged("登录游戏2"));
}

TEST_F(LoginTest, AnUnknownScreenRunsTheRetryChainToItsBound) {
  vexa_task& t = start("login_unknown.yaml");
  EXPECT_TRUE(t.登录游戏());
  // Attempt 1 tries the pop-up handling; attempt 2, still without a login
  // screen, says so and ends before it. The restart at attempt 3 touches the
  // start button's place, which counts as the login screen from then on.
  const std::string s = log();
  const auto second = s.find(">登录游戏2"), third = s.find(">登录游戏3");
  ASSERT_NE(third, std::string::npos);
  EXPECT_EQ(s.substr(second, third - second).find("大厅严格判断"), std::string::npos);
  EXPECT_NE(s.find("大厅严格判断", third), std::string::npos);
  EXPECT_TRUE(logged("登录游戏:2次没有检测到登录界面"));
  EXPECT_TRUE(logged("登录游戏:3次没有检测到登录界面"));
  EXPECT_EQ(count("次没有检测到登录界面"), 2);
  EXPECT_TRUE(logged(">登录游戏11"));
  EXPECT_FALSE(logged("登录游戏12"));
  for (int i : {3, 7, 11}) EXPECT_TRUE(logged("登录游戏:" + std::to_string(i) + "次登录失败,重启设备")) << i;
  EXPECT_EQ(count("次登录失败,重启设备"), 3);
  EXPECT_TRUE(logged("登录游戏.运行.11.次...........超时"));
  // Three restarts within the chain, one when it runs out.
  EXPECT_EQ(count_of("fault", "action", "reboot"), 4);
  const std::string own = text_of(t.Tool->独立同步文件());
  EXPECT_NE(own.find("登录游戏超时退出"), std::string::npos) << own;
  // Without a start button every attempt touches the corner, never the
  // dialog in the centre of the screen.
  EXPECT_EQ(count_of("touch", "target", "tpl1000000000001.png"), 0);
  const auto shown = screens();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "已接受"), 0);
  int corner = 0;
  for (const auto& e : trace("touch"))
    if (e.field("x") == "1" && e.field("y") == "1" && e.field("name") == "未知") ++corner;
  EXPECT_GE(corner, 11);
}

TEST_F(LoginTest, AnUpdateThatNeverEndsHoldsLoginForThirtyPassesWithATouchProbe) {
  vexa_task& t = start("login_update_stuck.yaml");
  EXPECT_TRUE(t.登录游戏());
  EXPECT_TRUE(logged("更新中29"));
  EXPECT_FALSE(logged("更新中30"));

  // Each pass touches where the notice's close button would be, a minute or
  // more after the last.
  const auto passes = touches_at(894, 75);
  ASSERT_EQ(passes.size(), 30u) << log();
  for (size_t i = 1; i < passes.size(); ++i) EXPECT_GE(passes[i] - passes[i - 1], 60) << i;
  // Between them, the probe at the corner about every five minutes.
  std::vector<double> probes;
  for (double at : touches_at(1, 1))
    if (at > passes.front() && at < passes.back()) probes.push_back(at);
  ASSERT_GE(probes.size(), 4u) << log();
  double last = passes.front();
  for (double at : probes) {
    EXPECT_GE(at - last, 300);
    EXPECT_LE(at - last, 360);
    last = at;
  }
  // The next attempt comes after the limit of login.
  EXPECT_NE(text_of(t.Tool->独立同步文件()).find("登录游戏超时退出"), std::string::npos);
}

TEST_F(LoginTest, AScreenThatStopsTakingTouchesDuringAnUpdateIsASyncRequest) {
  vexa_task& t = start("login_update_stuck.yaml");
  faulty_->fail_touches_from(tapforge::now() + 1000);
  EXPECT_TRUE(t.登录游戏());
  const std::string own = text_of(t.Tool->独立同步文件());
  EXPECT_NE(own.find("登录游戏>更新公告: 无法触摸屏幕"), std::string::npos) << own;
  // The loop ends at the first probe after the cut, not after its 30 passes.
  EXPECT_LE(count("更新中"), 22) << log();
  EXPECT_FALSE(logged("登录游戏2"));
}

TEST_F(LoginTest, TheUpdateButtonIsFollowedByARestartOfTheGameThreeMinutesLater) {
  vexa_task& t = start("login_update_button.yaml");
  EXPECT_TRUE(t.登录游戏());
  const auto touches = trace("touch");
  const auto button = std::find_if(touches.begin(), touches.end(), [](const sim::TraceEntry& e) {
    return e.field("target") == "tpl1723551024328.png";
  });
  ASSERT_NE(button, touches.end()) << log();
  EXPECT_EQ(count_of("touch", "target", "tpl1723551024328.png"), 1);
  // Opened once at the start, then stopped and opened again after the wait.
  const auto apps = trace("app");
  ASSERT_EQ(apps.size(), 3u) << log();
  EXPECT_EQ(apps[1].field("action"), "stop");
  EXPECT_GE(apps[1].t - button->t, 180);
  EXPECT_EQ(apps[2].field("action"), "start");
  EXPECT_TRUE(logged("检测到登录按钮. 更新完成"));
  EXPECT_EQ(screens().back(), "大厅");
  EXPECT_TRUE(t.大厅严格判断());
}

TEST_F(LoginTest, TheParentalNoticeIsClosedAndTheAgeHintStartsTheGameAtTheButtonsPlace) {
  // The start button has a look no template knows: only its recorded place,
  // touched because the age hint shows, starts the game.
  vexa_task& t = start("login_notices.yaml");
  EXPECT_TRUE(t.登录游戏());
  EXPECT_EQ(count_of("popup", "action", "close"), 1);
  EXPECT_EQ(count_of("touch", "target", "tpl1000000000003.png"), 1);
  EXPECT_EQ(screens().back(), "大厅");
  EXPECT_TRUE(t.大厅严格判断());
  // At the first attempt, with the login screen seen.
  EXPECT_FALSE(logged("登录游戏2")) << log();
  EXPECT_FALSE(logged("没有检测到登录界面"));
}

TEST_F(LoginTest, ADoNotShowTodayBoxIsCancelledBeforeTheRememberedCloseButtonsAgain) {
  vexa_task& t = start("login_dont_show.yaml");
  // Where a close button was once found; the notices' own buttons sit there.
  t.Tool->store_pos("王者登陆关闭按钮tpl1692951432616.png", {480 + 0.346 * 960, 270 - 0.207 * 960});
  EXPECT_TRUE(t.登录游戏());
  EXPECT_TRUE(logged("今日不再弹出仍在"));
  EXPECT_EQ(count_of("popup", "action", "close"), 3);
  EXPECT_EQ(count_of("touch", "target", "tpl1697785803856.png"), 1);
  EXPECT_TRUE(t.大厅严格判断());
  EXPECT_FALSE(logged("登录游戏2")) << log();
}
}  // namespace
}  // namespace kelvane
