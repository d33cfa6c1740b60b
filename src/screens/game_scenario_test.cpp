// The game scenario of the e2e cases against the catalogue: each screen shows
// what the catalogue recognises it by, and nothing that another screen is
// recognised by; touches at the catalogue's positions lead as in the game.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "figure.h"
#include "frames.h"
#include "matcher.h"
#include "scenario.h"
#include "settings.h"
#include "simulator.h"
#include "task_test_fixture.h"
#include "template_set.h"
#include "trace.h"

namespace kelvane {
namespace {

using tapforge::Settings;
using tapforge::TemplateList;
using tapforge::TemplateRef;

class GameScenarioTest : public testing::TaskFixture {
 protected:
  void SetUp() override {
    load(KELVANE_GAME_SCENARIO);
    figure_ = std::make_unique<vexa_figure>();
  }
  // A scenario and its templates in place of the one loaded.
  void load(const std::string& file) {
    std::string error;
    auto s = sim::load_scenario(file, &error);
    ASSERT_TRUE(s) << error;
    scenario_ = std::move(*s);
    ASSERT_TRUE(sim::write_templates(scenario_, work_.file("figs"), &error)) << error;
    Settings::figdirs = {work_.file("figs")};
    tapforge::clear_template_images();
  }
  void TearDown() override { tapforge::clear_template_images(); }

  tapforge::Screen frame(const std::string& screen, const std::vector<std::string>& popups = {}) {
    sim::TemplateSet templates(scenario_);
    const sim::Screen* s = scenario_.screen(screen);
    EXPECT_TRUE(s) << screen;
    if (!s) return tapforge::Screen(cv::Mat(540, 960, CV_8UC3, cv::Scalar(0, 0, 0)));
    for (const auto& p : popups) EXPECT_TRUE(scenario_.popup(p)) << p;
    return tapforge::Screen(sim::screen_frame(scenario_, templates, *s, popups, scenario_.device.resolution));
  }

  void each_screen_shows_what_recognises_it();

  sim::Scenario scenario_;
  std::unique_ptr<vexa_figure> figure_;
};

bool found(tapforge::Screen& screen, const TemplateList& list) { return tapforge::find_any(screen, list).has_value(); }

// On the game's 16:9 screen and on the 1280x800 variant, whose screens the
// matcher sees through the same recorded places.
TEST_F(GameScenarioTest, EachScreenShowsWhatRecognisesItAndNothingElse) {
  for (const char* variant : {"game.yaml", "game_1280x800.yaml"}) {
    SCOPED_TRACE(variant);
    load(std::filesystem::path(KELVANE_GAME_SCENARIO).replace_filename(variant).string());
    each_screen_shows_what_recognises_it();
  }
}

void GameScenarioTest::each_screen_shows_what_recognises_it() {
  vexa_figure& f = *figure_;
  // The probes by which screens are told apart, and the screens that show each.
  const std::map<std::string, std::pair<TemplateList, std::set<std::string>>> probes = {
      {"start button", {{f.登录界面开始游戏图标}, {"登录"}}},
      {"大厅元素", {f.大厅元素, {"大厅"}}},
      {"个人中心界面", {{f.个人中心界面}, {"个人中心"}}},
      {"人机模式界面", {{f.人机模式界面}, {"人机模式"}}},
      {"房间元素", {f.房间元素, {"房间", "组队房间", "队友房间", "火焰山房间", "火焰山组队房间", "火焰山队友房间"}}},
      {"房间三个空位", {{f.房间三个空位}, {"房间", "火焰山房间"}}},
      {"确定匹配按钮", {{f.确定匹配按钮}, {"确认匹配", "火焰山确认"}}},
      {"加载游戏界面", {{f.加载游戏界面}, {"加载", "火焰山加载"}}},
      {"对战图片元素", {f.对战图片元素, {"对战", "火焰山对战"}}},
      {"对战图片元素_模拟战", {f.对战图片元素_模拟战, {}}},
      {"战绩页面元素", {f.战绩页面元素, {"水晶", "MVP", "个人MVP", "战绩", "返回大厅"}}},
      {"王者登录关闭按钮", {f.王者登录关闭按钮, {}}},  // only on the notices
      {"房间翻页活动元素", {f.房间翻页活动元素, {}}},   // only on the room's pop-ups
  };
  for (const auto& [name, s] : scenario_.screens) {
    tapforge::Screen screen = frame(name);
    for (const auto& [probe, where] : probes)
      EXPECT_EQ(found(screen, where.first), where.second.count(name) == 1) << probe << " on " << name;
  }

  // Every member of the sets that the checks search whole shows on its screen.
  struct Members {
    const char* screen;
    TemplateList list;
  } members[] = {
      {"大厅", f.大厅元素},
      {"对战", f.对战图片元素},
      {"人机模式", {f.人机标准模式, f.人机快速模式, f.人机青铜段位, f.人机星耀段位, f.返回按钮[0], f.人机闯关入口}},
      {"人机闯关", {f.人机闯关界面, f.人机闯关列表, f.人机闯关第一关}},
      {"选英雄",
       {f.选择英雄选项, f.展开英雄列表, f.参战英雄线路_dict.at(0), f.参战英雄线路_dict.at(1), f.参战英雄头像_dict.at(0),
        f.参战英雄头像_dict.at(1)}},
      {"组队房间", {f.房间一个空位}},
      {"战绩", {f.返回房间按钮}},
      {"娱乐模式", {f.火焰山图标, f.梦境大乱斗图标, f.王者模拟战图标}},
      {"火焰山入口", {f.火焰山开始匹配}},
      {"火焰山组队房间", {f.房间一个空位}},
      {"火焰山英雄",
       {f.选择英雄选项, f.展开英雄列表, f.参战英雄线路_dict.at(0), f.参战英雄线路_dict.at(1), f.参战英雄头像_dict.at(0),
        f.参战英雄头像_dict.at(1)}},
      {"火焰山对战", {f.对战火球按钮, f.普攻, f.移动}},
  };
  for (const auto& m : members) {
    tapforge::Screen screen = frame(m.screen);
    for (const auto& t : m.list) EXPECT_TRUE(tapforge::find_template(screen, *t)) << t->repr() << " on " << m.screen;
  }
}

TEST_F(GameScenarioTest, PopUpsShowTheirButtonsOverTheScreen) {
  vexa_figure& f = *figure_;
  for (size_t k = 0; k < f.房间翻页活动元素.size(); ++k) {
    const std::string popup = "房间活动" + std::to_string(k + 1);
    tapforge::Screen screen = frame("房间", {popup});
    auto page = tapforge::find_any(screen, f.房间翻页活动元素);
    ASSERT_TRUE(page) << popup;
    EXPECT_EQ(page->first, k) << popup;  // each pop-up shows its own page
    EXPECT_TRUE(tapforge::find_template(screen, *f.房间我知道了)) << popup;
    EXPECT_TRUE(tapforge::find_template(screen, tapforge::Template("tpl1707787154169.png", {0.393, -0.01}))) << popup;
    EXPECT_TRUE(found(screen, f.房间元素)) << "the room still shows under " << popup;
  }
  struct Notice {
    const char* screen;
    const char* popup;
    size_t button;  // the member of 王者登录关闭按钮 that closes it
  } notices[] = {{"登录", "登录公告", 0}, {"大厅", "活动公告", 1}};
  for (const auto& n : notices) {
    tapforge::Screen screen = frame(n.screen, {n.popup});
    auto button = tapforge::find_any(screen, f.王者登录关闭按钮);
    ASSERT_TRUE(button) << n.popup;
    EXPECT_EQ(button->first, n.button);
  }
}

// Touches at the catalogue's positions walk the game's road: login, the lobby
// and the personal centre, the bot-match road into a room, a battle, the pages
// after it and back into the room.
TEST_F(GameScenarioTest, TouchesAtCatalogPositionsLeadAsInTheGame) {
  vexa_figure& f = *figure_;
  std::string error;
  auto sim = sim::Simulator::Create(scenario_, work_.file("trace.jsonl"), &error);
  ASSERT_TRUE(sim) << error;
  auto wait = [&](double s) { clock_.clock().advance(s); };
  auto touch = [&](const TemplateRef& t) {
    auto [x, y] = tapforge::record_pos_to_pixel(*t->record_pos, 960, 540);
    EXPECT_TRUE(sim->tap(static_cast<int>(x), static_cast<int>(y))) << t->repr();
    wait(1);
  };
  auto showing = [&](const std::string& screen, std::vector<std::string> popups = {}) {
    EXPECT_EQ(sim->screen_name(), screen);
    EXPECT_EQ(sim->popups(), popups) << screen;
  };

  ASSERT_TRUE(sim->start_app("com.tencent.tmgp.sgame"));
  wait(6);
  showing("登录", {"登录公告"});
  touch(f.王者登录关闭按钮[0]);
  touch(f.登录界面开始游戏图标);
  wait(3);
  showing("大厅", {"活动公告"});
  touch(f.王者登录关闭按钮[1]);
  touch(f.位置大厅个人);
  showing("个人中心");
  touch(f.位置左上返回);
  showing("大厅");

  touch(f.大厅对战图标);
  touch(f.进入5v5匹配);
  touch(f.进入人机匹配);
  showing("人机模式");
  touch(f.人机快速模式);
  touch(f.人机青铜段位);
  touch(f.位置人机开始练习);
  wait(2);
  showing("房间", {"房间活动1"});
  touch(f.房间我知道了);
  touch(f.位置房间大厅);
  showing("大厅");

  touch(f.大厅排位赛);
  touch(f.进入排位赛);
  showing("房间");
  touch(f.房间中的开始按钮图标[0]);
  wait(5);
  showing("确认匹配");
  touch(f.确定匹配按钮);
  wait(3 + 60);
  showing("加载");
  touch(f.位置加油按钮);
  wait(40);
  showing("对战");
  wait(480);
  showing("水晶");
  touch(f.对战水晶爆炸页面元素[0]);
  touch(f.MVP结算画面[0]);
  touch(f.MVP结算画面[1]);
  touch(f.返回房间按钮);
  wait(2);
  showing("房间");

  const std::vector<std::string> road = {"launcher", "登录",   "大厅",     "个人中心", "大厅",     "对战入口",
                                         "五五入口", "人机模式", "房间",     "大厅",     "排位入口", "房间",
                                         "确认匹配", "选英雄", "加载",     "对战",     "水晶",     "MVP",
                                         "个人MVP",  "战绩",     "房间"};
  EXPECT_EQ(sim::screens_visited(sim::read_trace(work_.file("trace.jsonl"))), road);
}

// The 火焰山 road by the catalogue's positions: the lobby's entertainment
// button, the mode's icon and start, its room, accept, the hero grid, loading,
// the battle with its fireball and the continue page back to the room.
TEST_F(GameScenarioTest, FlameMountainRoadLeadsFromTheLobbyToItsRoomAndBack) {
  vexa_figure& f = *figure_;
  std::string error;
  auto sim = sim::Simulator::Create(scenario_, work_.file("trace.jsonl"), &error);
  ASSERT_TRUE(sim) << error;
  auto wait = [&](double s) { clock_.clock().advance(s); };
  auto touch_at = [&](std::pair<double, double> at) {
    auto [x, y] = tapforge::record_pos_to_pixel(at, 960, 540);
    EXPECT_TRUE(sim->tap(static_cast<int>(x), static_cast<int>(y)));
    wait(1);
  };
  auto touch = [&](const TemplateRef& t) { touch_at(*t->record_pos); };

  ASSERT_TRUE(sim->start_app("com.tencent.tmgp.sgame"));
  wait(6);
  touch(f.王者登录关闭按钮[0]);
  touch(f.登录界面开始游戏图标);
  wait(3);
  touch(f.王者登录关闭按钮[1]);
  touch(f.大厅娱乐模式);
  touch(f.火焰山图标);
  touch(f.火焰山开始匹配);
  wait(2);
  EXPECT_EQ(sim->screen_name(), "火焰山房间");
  touch(f.房间中的开始按钮图标[0]);
  wait(5);
  touch(f.确定匹配按钮);
  wait(3);
  EXPECT_EQ(sim->screen_name(), "火焰山英雄");
  touch_at({0.421, 0.237});  // the confirm-hero button
  wait(40);
  touch(f.对战火球按钮);
  wait(240);
  touch_at({-0.001, 0.233});  // the continue button
  wait(2);
  EXPECT_EQ(sim->screen_name(), "火焰山房间");

  const std::vector<std::string> road = {"launcher",   "登录",       "大厅",     "娱乐模式",   "火焰山入口",
                                         "火焰山房间", "火焰山确认", "火焰山英雄", "火焰山加载", "火焰山对战",
                                         "火焰山结算", "火焰山房间"};
  EXPECT_EQ(sim::screens_visited(sim::read_trace(work_.file("trace.jsonl"))), road);
  int fireballs = 0;
  for (const auto& e : sim::read_trace(work_.file("trace.jsonl")))
    if (e.kind == "touch" && e.field("name") == "火焰山对战" && e.field("target") == f.对战火球按钮->filename) ++fireballs;
  EXPECT_EQ(fireballs, 1);
}

}  // namespace
}  // namespace kelvane
