// Screen-state recognition against the in-process simulated device, on the
// manual clock. The scenario is made here from the catalogue's own entries:
// each screen shows the templates named for it, and a touch in the bottom
// right corner opens a menu screen from which the test moves to any screen.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "figure.h"
#include "files.h"
#include "opstack.h"
#include "settings.h"
#include "sim_backend.h"
#include "task_test_fixture.h"
#include "template_set.h"
#include "trace.h"

namespace kelvane {
namespace {

using tapforge::Settings;
using tapforge::TemplateList;
using tapforge::TemplateRef;
using tapforge::Value;

const char* kGame = "com.tencent.tmgp.sgame";
const char* kMenu = "菜单";
constexpr double kCornerX = 0.47, kCornerY = 0.265;

std::string element(const TemplateRef& t) {
  return fmt::format("{{image: {}, at: [{}, {}], resolution: [{}, {}]}}", t->filename, t->record_pos->first,
                     t->record_pos->second, t->resolution.first, t->resolution.second);
}

std::string zone(std::pair<double, double> at, const std::string& go, double radius = 0.02) {
  return fmt::format("{{zone: [{}, {}], radius: {}, go: {}}}", at.first, at.second, radius, go);
}

class ScreenStateTest : public testing::TaskFixture {
 protected:
  ScreenStateTest() {
    sim::register_sim_backend();
    vexa_figure f;
    const std::string arrow = "tpl1707787154169.png";
    auto pos = [](const TemplateRef& t) { return *t->record_pos; };
    const TemplateRef L1 = f.大厅元素[0], L2 = f.大厅元素[1];
    const TemplateRef R1 = f.房间元素[0], R3 = f.房间元素[2];
    const TemplateRef B = f.对战图片元素[0], M = f.对战图片元素_模拟战[0], S = f.战绩页面元素[0];
    const TemplateRef blue = f.蓝色确定按钮[1], gold = f.金色确定按钮[0], close = f.王者登录关闭按钮[1];
    const std::map<char, TemplateRef> probes{{'L', L1}, {'R', R1}, {'B', B}, {'M', M}, {'S', S}};

    // name -> (shown, extra rules, extra keys)
    struct Def {
      TemplateList show;
      std::vector<std::string> rules;
      std::string more;
    };
    auto def = [](TemplateList show, std::vector<std::string> rules = {}, std::string more = "") {
      return Def{std::move(show), std::move(rules), std::move(more)};
    };
    std::map<std::string, Def> screens;
    screens["空白"] = def({});
    screens["大厅"] = def({L1, L2}, {zone(pos(f.位置大厅个人), "个人中心"), zone(pos(f.位置大厅房间), "新房间")});
    screens["大厅2"] = def({L2});
    screens["新大厅"] = def({}, {zone(pos(f.位置大厅个人), "个人中心")});
    screens["个人中心"] = def({f.个人中心界面}, {zone(pos(f.位置左上返回), "新大厅")});
    screens["房间"] = def({R1, R3});
    screens["房间3"] = def({R3});
    screens["三空位"] = def({f.房间三个空位});
    screens["新房间"] = def({}, {zone(pos(f.位置房间大厅), "大厅")});
    screens["活动房间"] = def({R1}, {}, "popups: [知道了, 翻页活动]");
    screens["大厅确定"] = def({L1, L2, blue});
    screens["大厅关闭"] = def({L1, L2, close});
    screens["大厅迟弹"] = def({L1, L2}, {}, "after: {seconds: 3, go: 大厅确定}");
    screens["蓝金"] = def({blue, gold});
    screens["金"] = def({gold});
    // Screens showing the quick check's probes, named by their letters.
    for (const char* combo : {"L", "R", "B", "M", "S", "LRBS", "RBS", "BS", "LBS", "LS", "LRS", "LR", "LRB", "LB",
                              "LM"}) {
      Def d = def({});
      for (const char* c = combo; *c; ++c) d.show.push_back(probes.at(*c));
      screens[combo] = d;
    }

    std::string y = "device: {resolution: [960, 540]}\n";
    y += fmt::format("apps: {{{}: {{start: 空白}}}}\n", kGame);
    y += fmt::format("templates: {{sizes: {{{}: [120, 60], {}: [120, 60]}}}}\n", R1->filename,
                     f.房间三个空位->filename);
    y += "screens:\n";
    int i = 0;
    std::string menu = fmt::format("  {}:\n    touch:\n", kMenu);
    for (const auto& [name, d] : screens) {
      y += "  " + name + ":\n    show: [";
      for (size_t k = 0; k < d.show.size(); ++k) y += (k ? ", " : "") + element(d.show[k]);
      y += "]\n    touch:\n";
      for (const auto& r : d.rules) y += "      - " + r + "\n";
      y += "      - " + zone({kCornerX, kCornerY}, kMenu, 0.01) + "\n";
      if (!d.more.empty()) y += "    " + d.more + "\n";
      const std::pair<double, double> cell{-0.4 + 0.12 * (i % 7), -0.22 + 0.08 * (i / 7)};
      menu_cells_[name] = cell;
      menu += "      - " + zone(cell, name) + "\n";
      ++i;
    }
    y += menu;
    y += "popups:\n";
    y += "  翻页活动:\n    show: [" + element(f.房间翻页活动元素[1]) +
         fmt::format(", {{image: {}, at: [0.393, -0.01]}}]\n", arrow);
    y += fmt::format("    touch: [{{on: {}, from: 2, close: true}}]\n", arrow);
    y += "  知道了:\n    show: [" + element(f.房间我知道了) + "]\n";
    y += fmt::format("    touch: [{{on: {}, close: true}}]\n", f.房间我知道了->filename);

    scenario_ = work_.file("screens.yaml");
    EXPECT_TRUE(tapforge::write_file_atomic(scenario_, y));
    std::string error;
    auto s = sim::load_scenario(scenario_, &error);
    EXPECT_TRUE(s) << error << "\n" << y;
    if (s) {
      EXPECT_TRUE(sim::write_templates(*s, work_.file("tpl"), &error)) << error;
    }
    Settings::figdirs = {work_.file("tpl")};
    tapforge::clear_template_images();
    link_ = "Sim://" + scenario_ + "?device=d&trace=" + work_.file("trace.jsonl");
    sim_ = sim::sim_device(link_, &error);
    EXPECT_TRUE(sim_) << error;
    if (sim_) sim_->start_app(kGame);
    start_task();
  }
  ~ScreenStateTest() override {
    task_.reset();
    sim_.reset();
    sim::forget_sim_devices();
    tapforge::clear_template_images();
  }

  // A task over the simulated device; a second call is a restart of the program.
  void start_task() {
    task_.reset();
    std::string error;
    auto counting = std::make_unique<tapforge::FaultyBackend>(tapforge::make_backend(link_, &error));
    counter_ = counting.get();
    task_ = make_task_on(std::move(counting));
  }

  // Moves the device to a screen without the task seeing it.
  // Changes the screen behind the node's back, as a person at the device
  // would: the node's next look takes a new screenshot.
  void go(const std::string& screen) {
    tap(kCornerX, kCornerY);
    tap(menu_cells_.at(screen).first, menu_cells_.at(screen).second);
    ASSERT_EQ(sim_->screen_name(), screen);
    if (task_) t().移动端->drop_frame();
  }
  void tap(double x, double y) { sim_->tap(static_cast<int>(480 + x * 960), static_cast<int>(270 + y * 960)); }

  // The touches the task made since `mark` (a trace length).
  size_t mark() { return sim::read_trace(work_.file("trace.jsonl")).size(); }
  std::vector<sim::TraceEntry> touches_since(size_t from) {
    auto all = sim::read_trace(work_.file("trace.jsonl"));
    std::vector<sim::TraceEntry> out;
    for (size_t k = from; k < all.size(); ++k)
      if (all[k].kind == "touch") out.push_back(all[k]);
    return out;
  }
  static bool at(const sim::TraceEntry& touch, std::pair<double, double> pos) {
    return std::abs(*touch.number("x") - (480 + pos.first * 960)) <= 1.5 &&
           std::abs(*touch.number("y") - (270 + pos.second * 960)) <= 1.5;
  }

  vexa_task& t() { return *task_; }
  vexa_figure& fig() { return *task_->图片; }
  double dict_time(const char* key) { return t().Tool->var_dict[key].as_real(-1); }
  // Makes the memory `age` seconds old, as if recorded then.
  void remember(const std::string& screen, double age) {
    t().当前界面 = screen;
    t().Tool->timedict["当前界面"] = tapforge::now() - age;
  }
  void advance(double s) { clock_.clock().advance(s); }

  std::string scenario_, link_;
  std::map<std::string, std::pair<double, double>> menu_cells_;
  std::shared_ptr<sim::Simulator> sim_;
  tapforge::FaultyBackend* counter_ = nullptr;
  std::unique_ptr<vexa_task> task_;
};

TEST_F(ScreenStateTest, RecordRestartsTheAccountTimerOnlyForInGameScreens) {
  struct Case {
    const char* value;
    bool online;
  };
  for (const Case c : {Case{"大厅中", true}, Case{"房间中", true}, Case{"对战中", true}, Case{"对战中_模拟战", true},
                       Case{"战绩页面", true}, Case{"登录界面", false}, Case{"未知", false}}) {
    advance(100);
    const double before = t().Tool->timedict["账号在线"];
    t().更新界面记录(c.value);
    EXPECT_EQ(t().当前界面, c.value);
    EXPECT_EQ(t().Tool->timedict["当前界面"], tapforge::now()) << c.value;
    EXPECT_EQ(t().Tool->timedict["账号在线"], c.online ? tapforge::now() : before) << c.value;
  }
}

TEST_F(ScreenStateTest, QuickCheckPutsTheRememberedScreenFirst) {
  struct Case {
    const char* mode;
    const char* remembered;
    const char* screen;
    const char* answer;
  };
  // Orders: after the room R B L S; after the battle B S L R; after the
  // results S R L B; otherwise L R B S.
  const Case cases[] = {
      {"5v5匹配", "未知", "LRBS", "大厅中"},       {"5v5匹配", "未知", "RBS", "房间中"},
      {"5v5匹配", "登录界面", "BS", "对战中"},     {"5v5匹配", "大厅中", "LRBS", "大厅中"},
      {"5v5匹配", "房间中", "LRBS", "房间中"},     {"5v5匹配", "房间中", "LBS", "对战中"},
      {"5v5匹配", "房间中", "LS", "大厅中"},       {"5v5匹配", "对战中", "LRBS", "对战中"},
      {"5v5匹配", "对战中", "LRS", "战绩页面"},    {"5v5匹配", "对战中", "LR", "大厅中"},
      {"5v5排位", "战绩页面", "LRBS", "战绩页面"}, {"5v5排位", "战绩页面", "LRB", "房间中"},
      {"5v5排位", "战绩页面", "LB", "大厅中"},
      // Modes without "5v5" take the other battle probe and value.
      {"火焰山", "未知", "M", "对战中_模拟战"},    {"人机闯关", "对战中_模拟战", "LM", "对战中_模拟战"},
      {"火焰山", "对战中", "LM", "大厅中"},        {"火焰山", "未知", "B", "未知"},
      {"5v5匹配", "未知", "M", "未知"},
  };
  for (const Case& c : cases) {
    go(c.screen);
    t().对战模式 = c.mode;
    t().当前界面 = c.remembered;
    advance(11);
    EXPECT_EQ(t().quick判断界面(), c.answer) << c.mode << " " << c.remembered << " " << c.screen;
  }
}

TEST_F(ScreenStateTest, QuickCheckLooksAtMostOnceIn10Seconds) {
  const double recorded = t().Tool->timedict["当前界面"];
  // The first check looks, although the state was recorded just now.
  go("L");
  int shots = counter_->screenshots();
  {
    OP_SCOPE();  // the caller's name prefixes the log line
    EXPECT_EQ(t().quick判断界面(), "大厅中");
  }
  EXPECT_EQ(counter_->screenshots(), shots + 1);
  EXPECT_TRUE(logged("TestBody.quick判断界面:大厅中"));
  // Setting the state is no record: its timers stand.
  EXPECT_EQ(t().Tool->timedict["当前界面"], recorded);

  // Within 10 s of the look the memory answers, whatever shows.
  go("R");
  shots = counter_->screenshots();
  advance(9);
  EXPECT_EQ(t().quick判断界面(), "大厅中");
  EXPECT_EQ(counter_->screenshots(), shots);
  advance(2);
  EXPECT_EQ(t().quick判断界面(), "房间中");

  // A record counts as a look.
  advance(11);
  t().更新界面记录("对战中");
  advance(9);
  EXPECT_EQ(t().quick判断界面(), "对战中");
  advance(2);
  EXPECT_EQ(t().quick判断界面(), "房间中");

  // Nothing showing: "未知", the memory kept, and 10 s of quiet again.
  go("空白");
  advance(11);
  shots = counter_->screenshots();
  EXPECT_EQ(t().quick判断界面(), "未知");
  EXPECT_EQ(t().当前界面, "房间中");
  go("L");
  advance(5);
  EXPECT_EQ(t().quick判断界面(), "房间中");
  EXPECT_EQ(counter_->screenshots(), shots + 1);
}

TEST_F(ScreenStateTest, FastPathsTrustTheMemoryForAWhile) {
  // Each screen shows a member of the probe set that the quick check does not
  // look at, so only a full check sees it.
  struct Case {
    bool lobby_check;
    const char* screen;
    const char* remembered;
    double age;
    bool answer;
    bool from_memory;
  };
  const Case cases[] = {
      {true, "大厅2", "大厅中", 59, true, true},    {true, "空白", "大厅中", 61, false, false},
      {true, "大厅2", "房间中", 29, false, true},   {true, "大厅2", "房间中", 31, true, false},
      {true, "大厅2", "登录界面", 19, false, true}, {true, "大厅2", "登录界面", 21, true, false},
      {true, "大厅2", "未知", 0, true, false},
      // The quick check's contrary answer comes first.
      {true, "R", "大厅中", 30, false, false},
      {false, "房间3", "房间中", 59, true, true},   {false, "空白", "房间中", 61, false, false},
      {false, "房间3", "对战中", 29, false, true},  {false, "房间3", "对战中", 31, true, false},
      {false, "房间3", "登录界面", 59, false, true}, {false, "房间3", "登录界面", 61, true, false},
      {false, "L", "房间中", 30, false, false},
  };
  // A full check moves the member it found to the front, where the quick check
  // would see it.
  const TemplateList lobby = fig().大厅元素, room = fig().房间元素;
  for (const Case& c : cases) {
    go(c.screen);
    advance(11);
    fig().大厅元素 = lobby;
    fig().房间元素 = room;
    t().Tool->timedict.erase("quick判断界面");
    remember(c.remembered, c.age);
    clear_log();
    const bool got = c.lobby_check ? t().判断大厅中(true) : t().判断房间中(false, true);
    const std::string what = fmt::format("{} {} {} {}", c.lobby_check ? "lobby" : "room", c.screen, c.remembered, c.age);
    EXPECT_EQ(got, c.answer) << what;
    const std::string op = c.lobby_check ? "判断大厅中" : "判断房间中";
    EXPECT_EQ(logged(op + ".采用历史的判断结果判定当前处在:" + c.remembered), c.from_memory) << what;
  }
}

TEST_F(ScreenStateTest, QuickFindLeavesTheRecordTimerSoTheLobbyIsCheckedAgain) {
  t().更新界面记录("房间中");
  advance(70);
  go("L");
  clear_log();
  EXPECT_TRUE(t().判断大厅中(true));
  // The quick check said lobby, but the last real record was 70 s old.
  EXPECT_FALSE(logged("采用历史的判断结果"));
  EXPECT_EQ(t().Tool->timedict["当前界面"], tapforge::now());
}

TEST_F(ScreenStateTest, DynamicLobbyTestRunsWhenDue) {
  struct Case {
    double recognised_ago;  // 0: never
    double changed_ago;     // 0: never
    bool detect, force;
    bool dynamic;
  };
  const Case cases[] = {
      {100, 0, true, false, false},     {172801, 0, true, false, true},  {0, 0, true, false, true},
      {100, 171000, true, false, true}, {100, 172900, true, false, false}, {0, 0, false, false, false},
      {100, 0, false, true, true},
  };
  go("新大厅");
  for (const Case& c : cases) {
    advance(10);
    const double now = tapforge::now();
    auto& dict = t().Tool->var_dict;
    dict["大厅判断.正确识别时间"] = c.recognised_ago ? now - c.recognised_ago : 0.0;
    dict["大厅判断.活动更新时间"] = c.changed_ago ? now - c.changed_ago : 0.0;
    const size_t m = mark();
    EXPECT_EQ(t().判断大厅中(false, c.detect, c.force), c.dynamic);
    const auto touches = touches_since(m);
    const std::string what = fmt::format("{} {} {} {}", c.recognised_ago, c.changed_ago, c.detect, c.force);
    if (!c.dynamic) {
      EXPECT_TRUE(touches.empty()) << what;
      EXPECT_EQ(t().当前界面, "未知");
      continue;
    }
    // Avatar, 5 s, personal centre, back: the compatibility mode.
    ASSERT_EQ(touches.size(), 2u) << what;
    EXPECT_TRUE(at(touches[0], *fig().位置大厅个人->record_pos));
    EXPECT_TRUE(at(touches[1], *fig().位置左上返回->record_pos));
    EXPECT_NEAR(touches[1].t - touches[0].t, 5, 0.01) << what;
    EXPECT_EQ(sim_->screen_name(), "新大厅");
    EXPECT_EQ(dict_time("大厅判断.正确识别时间"), 0) << what;
    EXPECT_EQ(dict_time("大厅判断.活动更新时间"), tapforge::now()) << what;
    EXPECT_EQ(t().当前界面, "大厅中");
  }
  EXPECT_TRUE(logged("校验完成,游戏界面已更新,将采用兼容模式"));
  EXPECT_TRUE(logged("判断大厅中.. 活动更新,大厅界面改变,将采用动态判断措施"));

  // A screen that the avatar does not change: one touch, nothing more.
  go("空白");
  const double changed = dict_time("大厅判断.活动更新时间");
  const size_t m = mark();
  EXPECT_FALSE(t().判断大厅中(false, false, true));
  EXPECT_EQ(touches_since(m).size(), 1u);
  EXPECT_EQ(dict_time("大厅判断.活动更新时间"), changed);
}

TEST_F(ScreenStateTest, CompatibilityModeSurvivesARestartAndEndsAtTheFirstMatch) {
  go("新大厅");
  EXPECT_FALSE(t().活动导致界面改动());
  EXPECT_TRUE(t().判断大厅中(false, true));
  const double entered = tapforge::now();
  EXPECT_TRUE(t().活动导致界面改动());
  EXPECT_TRUE(logged("活动已经导致游戏界面改动较大,将尝试备用方案识别."));

  // The program restarts: the mode is read back from the dictionary file.
  advance(600);
  start_task();
  EXPECT_EQ(dict_time("大厅判断.活动更新时间"), entered);
  EXPECT_EQ(dict_time("大厅判断.正确识别时间"), 0);
  EXPECT_TRUE(t().活动导致界面改动());
  // Failing templates keep running the dynamic test.
  size_t m = mark();
  EXPECT_TRUE(t().判断大厅中(false, true));
  EXPECT_EQ(touches_since(m).size(), 2u);
  advance(3601);
  EXPECT_FALSE(t().活动导致界面改动());

  // The lobby templates match: back to normal, and saved so.
  go("大厅");
  EXPECT_TRUE(t().判断大厅中(false, true));
  const double matched = tapforge::now();
  start_task();
  EXPECT_EQ(dict_time("大厅判断.正确识别时间"), matched);
  EXPECT_EQ(dict_time("大厅判断.活动更新时间"), 0);
  go("新大厅");
  m = mark();
  EXPECT_FALSE(t().判断大厅中(false, true));
  EXPECT_TRUE(touches_since(m).empty());
}

TEST_F(ScreenStateTest, LobbyCheckWithTheGameBehind) {
  go("大厅");
  t().更新界面记录("大厅中");
  sim_->stop_app(kGame);
  const int shots = counter_->screenshots();
  const size_t m = mark();
  EXPECT_FALSE(t().判断大厅中(false, true, true));
  EXPECT_EQ(t().当前界面, "未知");
  EXPECT_EQ(counter_->screenshots(), shots);
  EXPECT_TRUE(touches_since(m).empty());
}

TEST_F(ScreenStateTest, RoomCheckLeavesTheScreenAloneDuringGiftsAndRestarts) {
  go("房间");
  for (const char* status : {"领取礼包", "重新启动"}) {
    t().当前状态 = status;
    t().当前界面 = "大厅中";
    const int shots = counter_->screenshots();
    EXPECT_FALSE(t().判断房间中(true, false, true));
    EXPECT_EQ(t().当前界面, "大厅中");
    EXPECT_EQ(counter_->screenshots(), shots);
    EXPECT_TRUE(logged(std::string("判断房间中: 当前状态 =  ") + status + ", return False"));
  }
  t().当前状态 = "对战中";
  EXPECT_TRUE(t().判断房间中());
}

TEST_F(ScreenStateTest, ThreeEmptySeatsAnswerAtOnce) {
  go("三空位");
  const TemplateList events = fig().房间翻页活动元素;
  EXPECT_TRUE(t().判断房间中(true));
  EXPECT_EQ(t().当前界面, "房间中");
  EXPECT_TRUE(logged("找到三个空位,必定在房间,无需继续判断"));
  EXPECT_EQ(fig().房间翻页活动元素, events);  // not pruned
}

TEST_F(ScreenStateTest, EventPopUpIsPagedThroughClosedAndForgotten) {
  const TemplateList events = fig().房间翻页活动元素;
  ASSERT_EQ(events.size(), 6u);
  go("活动房间");
  ASSERT_EQ(sim_->popups(), (std::vector<std::string>{"知道了", "翻页活动"}));
  const size_t m = mark();
  EXPECT_TRUE(t().判断房间中(true));
  EXPECT_TRUE(sim_->popups().empty());
  // The arrow until it went, then "I know".
  const auto touches = touches_since(m);
  ASSERT_EQ(touches.size(), 3u);
  EXPECT_TRUE(at(touches[0], {0.393, -0.01}));
  EXPECT_TRUE(at(touches[1], {0.393, -0.01}));
  EXPECT_TRUE(at(touches[2], *fig().房间我知道了->record_pos));
  // The pop-up shown is gone from the list; at most one member is left.
  EXPECT_EQ(fig().房间翻页活动元素, TemplateList{events[0]});
  EXPECT_EQ(t().当前界面, "房间中");
}

TEST_F(ScreenStateTest, EventListLosesItsLastMemberPerRecognisedRoom) {
  const TemplateList all = fig().房间翻页活动元素;
  TemplateList events = all;
  go("房间");
  while (!events.empty()) {
    EXPECT_TRUE(t().判断房间中());
    events.pop_back();
    EXPECT_EQ(fig().房间翻页活动元素, events) << events.size();
  }
  EXPECT_TRUE(t().判断房间中(true));  // an empty list is no trouble

  // With pop-ups dealt with, one room leaves at most one member.
  fig().房间翻页活动元素 = all;
  EXPECT_TRUE(t().判断房间中(true));
  EXPECT_EQ(fig().房间翻页活动元素, TemplateList{all[0]});

  // No room: the list stands.
  fig().房间翻页活动元素 = all;
  go("空白");
  EXPECT_FALSE(t().判断房间中(true));
  EXPECT_EQ(fig().房间翻页活动元素, all);
  EXPECT_EQ(t().当前界面, "未知");
}

TEST_F(ScreenStateTest, SearchedListsKeepTheMemberFoundInFront) {
  vexa_figure& f = fig();
  const TemplateList lobby = f.大厅元素, room = f.房间元素, close = f.王者登录关闭按钮;
  go("大厅2");
  EXPECT_TRUE(t().判断大厅中());
  EXPECT_EQ(f.大厅元素, (TemplateList{lobby[1], lobby[0], lobby[2]}));
  go("房间3");
  EXPECT_TRUE(t().判断房间中());
  EXPECT_EQ(f.房间元素, (TemplateList{room[2], room[0], room[1], room[3], room[4]}));
  go("大厅关闭");
  EXPECT_FALSE(t().大厅严格判断());
  EXPECT_EQ(f.王者登录关闭按钮, (TemplateList{close[1], close[0], close[2]}));
}

TEST_F(ScreenStateTest, DynamicRoomTestGoesToTheLobbyAndBack) {
  go("新房间");
  EXPECT_FALSE(t().判断房间中());  // without 检测更新 nothing is touched
  const size_t m = mark();
  {
    OP_SCOPE();
    EXPECT_TRUE(t().判断房间中(false, false, true));
  }
  EXPECT_EQ(t().当前界面, "房间中");
  EXPECT_EQ(sim_->screen_name(), "新房间");
  const auto touches = touches_since(m);
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_TRUE(at(touches[0], *fig().位置房间大厅->record_pos));
  EXPECT_TRUE(at(touches[1], *fig().位置大厅房间->record_pos));
  EXPECT_TRUE(logged("判断房间中.TestBody活动更新,房间界面改变,将采用动态判断措施"));
  EXPECT_TRUE(logged("动态判断结果:已处在房间中"));
}

TEST_F(ScreenStateTest, StrictLobbyCheck) {
  struct Case {
    const char* screen;
    bool answer;
  };
  for (const Case c : {Case{"大厅", true}, Case{"大厅确定", false}, Case{"大厅关闭", false},
                       Case{"大厅迟弹", false}, Case{"新大厅", true}, Case{"空白", false}}) {
    go(c.screen);
    const double start = tapforge::now();
    EXPECT_EQ(t().大厅严格判断(), c.answer) << c.screen;
    if (c.answer) {
      EXPECT_GE(tapforge::now() - start, 5) << c.screen;
    }
  }
}

TEST_F(ScreenStateTest, ConfirmButtonsBlueBeforeGoldWithoutDuplicates) {
  vexa_figure& f = fig();
  const TemplateList blue = f.蓝色确定按钮, gold = f.金色确定按钮;
  go("空白");
  EXPECT_FALSE(t().存在确定按钮());

  // Both show: the blue one is found first; the rest follow in list order.
  go("蓝金");
  auto found = t().存在确定按钮();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (TemplateList{blue[1], blue[0], blue[2], gold[0], gold[1], gold[2]}));
  go("金");
  found = t().存在确定按钮();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (TemplateList{gold[0], blue[0], blue[1], blue[2], gold[1], gold[2]}));
  EXPECT_EQ(f.蓝色确定按钮, blue);
  EXPECT_EQ(f.金色确定按钮, gold);

  // A button in both lists, as the same object or as an equal copy, is searched once.
  f.金色确定按钮.push_back(blue[0]);
  f.金色确定按钮.push_back(std::make_shared<tapforge::Template>(*gold[1]));
  found = t().存在确定按钮();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 6u);
  EXPECT_EQ(f.金色确定按钮.size(), 5u);
}

}  // namespace
}  // namespace kelvane
