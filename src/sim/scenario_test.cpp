#include "scenario.h"

#include <gtest/gtest.h>

#include "files.h"
#include "test_support.h"

namespace kelvane::sim {
namespace {

const char* kGood = R"(
device: {resolution: [1280, 720], physical: true, type: ios, reboot: 45}
apps:
  com.example.game: {start: 登录, load: 5}
templates:
  size: [50, 20]
  sizes: {a.png: [120, 36]}
  near: {b.png: a.png}
  recolour: {c.png: d.png}
screens:
  登录:
    show:
      - {image: a.png, at: [-0.004, 0.158]}
      - {image: a.png, at: [0.2, 0.1], id: second, resolution: [1280, 720]}
    touch:
      - {on: a.png, from: 3, go: 登录}
      - {on: second, go: 大厅, after: 3}
      - {zone: [-0.48, -0.249], go: 大厅}
    after: {seconds: 600, go: 大厅}
    popups: [公告]
  大厅:
    show: [{image: b.png, at: [0, 0]}]
popups:
  公告:
    show: [{image: c.png, at: [0.346, -0.207]}]
    touch: [{on: c.png, close: true}]
events:
  - {at: 3600, crash: com.example.game}
  - {visit: 大厅, count: 2, freeze: 300}
  - {at: 100, reboot: true}
  - {at: 200, reboot: 60}
  - {at: 300, reboot: true, seconds: 10}
)";

TEST(Scenario, ReadsEveryPartWithItsDefaults) {
  std::string error;
  auto s = parse_scenario(kGood, "good.yaml", &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->device.resolution, cv::Size(1280, 720));
  EXPECT_TRUE(s->device.physical);
  EXPECT_EQ(s->device.type, "ios");
  EXPECT_EQ(s->device.reboot_seconds, 45);

  const Screen& login = *s->screen("登录");
  EXPECT_EQ(login.app, "com.example.game");  // the only app
  ASSERT_EQ(login.show.size(), 2u);
  EXPECT_EQ(login.show[0].key(), "a.png");
  EXPECT_EQ(login.show[0].res_width, 960);
  EXPECT_EQ(login.show[1].key(), "second");
  EXPECT_EQ(login.show[1].res_width, 1280);
  ASSERT_EQ(login.touch.size(), 3u);
  EXPECT_EQ(login.touch[0].from, 3);
  EXPECT_EQ(login.touch[1].from, 1);
  EXPECT_EQ(login.touch[1].after, 3);
  EXPECT_TRUE(login.touch[2].zone);
  EXPECT_DOUBLE_EQ(login.touch[2].radius, 0.03);
  EXPECT_EQ(login.touch[2].target(), "zone");
  EXPECT_EQ(login.timer_seconds, 600);
  EXPECT_EQ(login.popups, std::vector<std::string>{"公告"});
  EXPECT_TRUE(s->popup("公告")->touch[0].close);

  ASSERT_EQ(s->events.size(), 5u);
  EXPECT_TRUE(s->events[1].on_visit);
  EXPECT_EQ(s->events[1].count, 2);
  EXPECT_EQ(s->events[2].seconds, 30);  // reboot: true takes the default
  EXPECT_EQ(s->events[3].seconds, 60);
  EXPECT_EQ(s->events[4].seconds, 10);
}

TEST(Scenario, TemplateSpecsFollowSizesAndRelations) {
  auto s = parse_scenario(kGood, "good.yaml", nullptr);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->template_names(), (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png"}));
  struct Case {
    const char* name;
    cv::Size size;
    TemplateSpec::Relation relation;
    const char* like;
  } cases[] = {
      {"a.png", {120, 36}, TemplateSpec::Relation::None, ""},
      {"b.png", {120, 36}, TemplateSpec::Relation::NearDuplicate, "a.png"},  // its original's size
      {"c.png", {50, 20}, TemplateSpec::Relation::ColourOnly, "d.png"},
      {"d.png", {50, 20}, TemplateSpec::Relation::None, ""},
  };
  for (const Case& c : cases) {
    TemplateSpec spec = s->template_spec(c.name);
    EXPECT_EQ(spec.name, c.name);
    EXPECT_EQ(spec.size, c.size) << c.name;
    EXPECT_EQ(spec.relation, c.relation) << c.name;
    EXPECT_EQ(spec.like, c.like) << c.name;
  }
}

TEST(Scenario, ZoneRulesTakeAnIdForTheirTarget) {
  std::string error;
  auto s = parse_scenario("apps: {p: {start: A}}\nscreens:\n  A: {touch: [{zone: [0.42, 0], id: 加油}]}\n",
                          "id.yaml", &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->screen("A")->touch[0].target(), "加油");
}

TEST(Scenario, BadScenariosNameTheFileLineAndKey) {
  const std::string head = "apps: {p: {start: A}}\nscreens:\n";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {head + "  A: {tuch: []}\n", "bad.yaml:3: screens.A.tuch: unknown key"},
      {head + "  A: {touch: [{zone: [0, 0], go: Z}]}\n", "bad.yaml:3: screens.A.touch[0].go: no screen named Z"},
      {head + "  A: {touch: [{on: x.png}]}\n", "screens.A.touch[0].on: no element x.png shows here"},
      {head + "  A: {touch: [{zone: [0, 0], close: true}]}\n", "screens.A.touch[0].close: only pop-ups"},
      {head + "  A: {touch: [{zone: [0, 0], after: 2}]}\n", "screens.A.touch[0].after: needs go"},
      {head + "  A: {touch: [{go: A}]}\n", "screens.A.touch[0]: needs either on or zone"},
      {head + "  A: {show: [{image: x.png, at: [0, 0]}], touch: [{on: x.png, radius: 0.1}]}\n",
       "screens.A.touch[0].radius: belongs to a zone rule"},
      {head + "  A: {touch: [{zone: [0, 0], from: 0}]}\n", "screens.A.touch[0].from: should be a whole number"},
      {head + "  A: {show: [{image: x.png, at: [0, 0]}], touch: [{on: x.png, id: b}]}\n",
       "screens.A.touch[0].id: belongs to a zone rule"},
      {head + "  A: {swipe: [{zone: [0, 0], go: Z}]}\n", "screens.A.swipe[0].go: no screen named Z"},
      {head + "  A: {show: [{image: x.png, at: [0, 0]}, {image: x.png, at: [1, 0]}]}\n",
       "screens.A.show[1]: x.png shows twice here; give each an id"},
      {head + "  A: {show: [{image: ../x.png, at: [0, 0]}]}\n", "screens.A.show[0].image: should be a plain file name"},
      {head + "  A: {show: [{image: x.png, at: [0]}]}\n", "screens.A.show[0].at: should be [x, y]"},
      {head + "  A: {show: [{image: x.png, at: [a, 0]}]}\n", "screens.A.show[0].at[0]: should be a number"},
      {head + "  A: {after: {seconds: 0, go: A}}\n", "screens.A.after.seconds: should be more than 0"},
      {head + "  A: {popups: [P]}\n", "screens.A.popups[0]: no pop-up named P"},
      {head + "  launcher: {}\n  A: {}\n", "screens.launcher: the launcher's name is taken"},
      {"apps: {p: {start: A}, q: {start: B}}\nscreens:\n  A: {app: p}\n  B: {}\n", "screens.B: needs app"},
      {"apps: {p: {start: B}, q: {start: A}}\nscreens:\n  A: {app: p}\n  B: {app: q}\n",
       "apps.p.start: B is a screen of q"},
      {"apps: {p: {start: Z}}\nscreens:\n  A: {}\n", "bad.yaml:1: apps.p.start: no screen named Z"},
      {"screens:\n  A: {}\n", "apps: the scenario needs at least one app"},
      {head + "  A: {}\ndevice: {resolution: [960, -1]}\n", "device.resolution[1]: should be a whole number"},
      {head + "  A: {}\ndevice: {type: windows}\n", "device.type: should be android or ios"},
      {head + "  A: {}\ntemplates: {near: {x.png: x.png}}\n", "templates.near.x.png: a template cannot copy itself"},
      {head + "  A: {}\ntemplates: {near: {x.png: y.png}, recolour: {x.png: z.png}}\n",
       "templates.recolour.x.png: already made from another template"},
      {head + "  A: {}\nevents: [{at: 1, visit: A, crash: p}]\n", "events[0]: needs exactly one of at, visit, signal"},
      {head + "  A: {}\nevents: [{at: 1}]\n", "events[0]: needs exactly one of"},
      {head + "  A: {}\nevents: [{at: 1, crash: p, freeze: 3}]\n", "events[0]: needs exactly one of"},
      {head + "  A: {}\nevents: [{at: 1, crash: q}]\n", "events[0].crash: no app named q"},
      {head + "  A: {}\nevents: [{at: 1, popup: P}]\n", "events[0].popup: no pop-up named P"},
      {head + "  A: {}\nevents: [{at: -5, disconnect: 3}]\n", "events[0].at: should be 0 or more"},
      {head + "  A: {}\nevents: [{at: 5, disconnect: 3, seconds: 4}]\n", "events[0].seconds: belongs to reboot"},
      {head + "  A: {}\nevents: [{at: 5, reboot: false}]\n", "events[0].reboot: should be true or a number"},
      {head + "  A: {}\nevents: [{at: 5, crash: p, count: 2}]\n", "events[0].count: belongs to a visit event"},
      {head + "  A: {}\nevents: [{at: 5, crash: p, delay: 2}]\n", "events[0].delay: belongs to a visit event"},
      {head + "  A: {}\nevents: [{visit: A, crash: p, delay: -1}]\n", "events[0].delay: should be 0 or more"},
      {head + "  A: {}\nevents: [{at: 5, hang: q}]\n", "events[0].hang: no app named q"},
      {head + "  A: {}\nevents: [{at: 5, hang: p, crash: p}]\n", "events[0]: needs exactly one of"},
      {"apps: {p: {start: A, orientation: upright}}\nscreens:\n  A: {}\n",
       "apps.p.orientation: should be portrait or landscape"},
      {head + "  A: {orientation: sideways}\n", "screens.A.orientation: should be portrait or landscape"},
      {head + "  A: {ui: [{text: a, at: [0, 0]}]}\n", "screens.A.ui[0]: needs at and size"},
      {head + "  A: {ui: [{at: [0, 0], size: [1, 1]}]}\n", "screens.A.ui[0]: needs text, id or desc"},
      {head + "  A: {ui: [{text: a, at: [-1, 0], size: [1, 1]}]}\n", "screens.A.ui[0].at: should not be negative"},
      {head + "  A: {ui: [{text: a, at: [0, 0], size: [1, 1], color: red}]}\n", "screens.A.ui[0].color: unknown key"},
      {head + "  A: {ui: [{id: ok, at: [0, 0], size: [1, 1]}], touch: [{on: \"ui:no\"}]}\n",
       "bad.yaml:3: screens.A.touch[0].on: no UI node no shows here"},
      {head + "  A: {ui: [{id: ok, at: [0, 0], size: [1, 1]}], touch: [{on: \"ui:text=ok\"}]}\n",
       "screens.A.touch[0].on: no UI node text=ok shows here"},
      {head + "  A: {ui_dump: none.xml}\n", "screens.A.ui_dump: cannot read none.xml"},
      {head + "  A: {}\nevents: [{at: 1, dump_fails: 0}]\n", "events[0].dump_fails: should be more than 0"},
      {"device: {type: ios, scale: 4}\n" + head + "  A: {}\n", "device.scale: should be 1, 2 or 3"},
      {"device: {type: ios, resolution: [1000, 500], scale: 3}\n" + head + "  A: {}\n",
       "bad.yaml:1: device.resolution: 1000x500 is not a whole number of points at scale 3"},
      {head + "  A: {}\nevents: [{at: 1, wda: reboot}]\n", "events[0].wda: should be one of restart, slow_capture"},
      {head + "  A: {}\nevents: [{at: 1, wda: capture_fails, late: 3}]\n",
       "events[0].late: belongs to wda: slow_capture"},
      {head + "  A: {}\nevents: [{at: 1, crash: p, seconds: 3}]\n", "events[0].seconds: belongs to reboot, wda or adbd"},
      {head + "  A: {}\nevents: [{at: 1, adbd: restart}]\n", "events[0].adbd: should be one of drop_link, silent_link"},
      {head + "  A: {}\nevents: [{at: 1, adbd: drop_link, seconds: -1}]\n", "events[0].seconds:"},
      {head + "  A: {}\nevents: [{at: 1, adbd: drop_link, late: 3}]\n", "events[0].late: belongs to wda: slow_capture"},
      {head + "  A: {}\nevents: [{at: 1, adbd: drop_link, wda: restart}]\n", "events[0]: needs exactly one of"},
      {head + "  A: {show: [{image: x.png, at: [0, 0]}\n", "bad.yaml:"},  // not YAML
      {"", "bad.yaml: the scenario is empty"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_scenario(c.text, "bad.yaml", &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n got: " << error;
  }
}

TEST(Scenario, MissingFileIsNamed) {
  tapforge::testing::TempDir dir;
  std::string error;
  EXPECT_FALSE(load_scenario(dir.file("none.yaml"), &error));
  EXPECT_NE(error.find(dir.file("none.yaml")), std::string::npos) << error;

  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("s.yaml"), "apps: {p: {start: A}}\nscreens: {A: {}}\n"));
  auto s = load_scenario(dir.file("s.yaml"), &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->file, dir.file("s.yaml"));
}


// A scenario built on another: screens replaced by name, the others kept,
// template sizes merged, events of the base first; a fault in the base is
// told against the base's own file; a file that includes itself is refused.
// An app under another name (an iOS bundle id) takes over the base app's
// screens and events.
TEST(Scenario, AnAppFromAnotherTakesItsScreens) {
  std::string error;
  auto s = parse_scenario(R"(
apps:
  com.tencent.tmgp.sgame: {start: A}
  com.tencent.smoba: {from: com.tencent.tmgp.sgame, start: A}
  other: {start: B}
screens:
  A: {app: com.tencent.tmgp.sgame}
  B: {app: other}
events: [{at: 5, crash: com.tencent.tmgp.sgame}]
)", "ios.yaml", &error);
  ASSERT_TRUE(s) << error;
  EXPECT_FALSE(s->app("com.tencent.tmgp.sgame"));
  EXPECT_EQ(s->screen("A")->app, "com.tencent.smoba");
  EXPECT_EQ(s->events[0].target, "com.tencent.smoba");
  EXPECT_FALSE(parse_scenario("apps: {a: {from: b, start: A}}\nscreens: {A: {}}\n", "x.yaml", &error));
  EXPECT_NE(error.find("apps.a.from: no other app named b"), std::string::npos) << error;

  // A renaming file is itself a base: what includes it builds on the renamed app.
  tapforge::testing::TempDir dir;
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("game.yaml"),
      "apps: {p: {start: A}}\nscreens: {A: {}, B: {}}\nevents: [{at: 5, crash: p}]\n"));
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("ios.yaml"),
      "include: game.yaml\napps: {q: {from: p, start: A}}\n"));
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("case.yaml"),
      "include: ios.yaml\nevents: [{at: 9, crash: q}]\n"));
  s = load_scenario(dir.file("case.yaml"), &error);
  ASSERT_TRUE(s) << error;
  EXPECT_FALSE(s->app("p"));
  EXPECT_EQ(s->screen("B")->app, "q");
  ASSERT_EQ(s->events.size(), 2u);
  EXPECT_EQ(s->events[0].target, "q");
  EXPECT_EQ(s->events[1].target, "q");
}

TEST(Scenario, IncludeBuildsOnABase) {
  tapforge::testing::TempDir dir;
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("base.yaml"),
      "apps: {p: {start: A}}\n"
      "templates: {sizes: {a.png: [10, 10], b.png: [20, 20]}}\n"
      "screens:\n  A: {show: [{image: a.png, at: [0, 0]}], touch: [{on: a.png, go: B}]}\n"
      "  B: {after: {seconds: 600, go: A}}\n"
      "events: [{at: 10, crash: p}]\n"));
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("short.yaml"),
      "include: base.yaml\n"
      "templates: {sizes: {b.png: [30, 30]}}\n"
      "screens:\n  B: {after: {seconds: 60, go: A}}\n"
      "events: [{at: 20, crash: p}]\n"));
  std::string error;
  auto s = load_scenario(dir.file("short.yaml"), &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->screen("B")->timer_seconds, 60);
  EXPECT_EQ(s->screen("A")->touch.at(0).go, "B");
  EXPECT_EQ(s->template_spec("a.png").size, cv::Size(10, 10));
  EXPECT_EQ(s->template_spec("b.png").size, cv::Size(30, 30));
  ASSERT_EQ(s->events.size(), 2u);
  EXPECT_EQ(s->events[0].at, 10);
  EXPECT_EQ(s->events[1].at, 20);

  // Another app beside the base's one: the base's screens stay its app's,
  // a screen of this file still names its own.
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("two.yaml"),
      "include: base.yaml\napps: {q: {start: Q}}\nscreens: {Q: {app: q}}\n"));
  s = load_scenario(dir.file("two.yaml"), &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->screen("A")->app, "p");
  EXPECT_EQ(s->screen("Q")->app, "q");
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("two_bare.yaml"),
      "include: base.yaml\napps: {q: {start: Q}}\nscreens: {Q: {}}\n"));
  EXPECT_FALSE(load_scenario(dir.file("two_bare.yaml"), &error));
  EXPECT_NE(error.find("screens.Q: needs app"), std::string::npos) << error;

  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("badbase.yaml"), "apps: {p: {start: A}}\nscreens: {A: {colour: red}}\n"));
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("on_bad.yaml"), "include: badbase.yaml\n"));
  EXPECT_FALSE(load_scenario(dir.file("on_bad.yaml"), &error));
  EXPECT_NE(error.find("badbase.yaml:2: screens.A.colour: unknown key"), std::string::npos) << error;

  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("self.yaml"), "include: self.yaml\n"));
  EXPECT_FALSE(load_scenario(dir.file("self.yaml"), &error));
  EXPECT_NE(error.find("include"), std::string::npos) << error;
  EXPECT_FALSE(load_scenario(dir.file("missing_base.yaml"), &error));
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("to_none.yaml"), "include: none.yaml\n"));
  EXPECT_FALSE(load_scenario(dir.file("to_none.yaml"), &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelvane::sim
