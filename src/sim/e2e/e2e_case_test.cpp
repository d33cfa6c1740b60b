#include "e2e_case.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "files.h"
#include "test_support.h"

namespace kelvane::sim {
namespace {

const char* kCase = R"(
scenario: scenarios/main.yaml
clock: {scale: 600, start: "2026-12-15 21:50:00"}
nodes: 2
args: [tiyanfu]
program: kelvane-wzyd
config: {notify: [/bin/sh, tell.sh]}
files:
  VEXA.0.运行模式.txt: "self.对战时间=[8,22]\n"
actions:
  - {at: 900, remove: tmpdir/some.file}
  - {at: 600, write: {path: VEXA.无法进行组队FILE.txt, text: "test"}}
  - {at: 1200, start: {nodes: [0]}}
timeout: 86400
seed: 12
expect:
  exit_code: 0
  exit: true
  log: {0: ["a", "b"]}
  not_log: {0: ["无法触摸屏幕"]}
  trace: {0: [登录, 大厅]}
  files: {present: [], absent: ["VEXA.无法进行组队FILE.txt"]}
  same_log: ["本次运行PID:["]
)";

TEST(E2eCaseTest, ParsesEveryKeyAndSortsActions) {
  std::string err;
  auto c = parse_case_text(kCase, "case.yaml", "/cases", &err);
  ASSERT_TRUE(c) << err;
  EXPECT_EQ(c->scenario.as_text(), "scenarios/main.yaml");
  EXPECT_EQ(c->scale, 600);
  EXPECT_EQ(c->nodes, 2);
  EXPECT_EQ(c->config["notify"].repr(), tapforge::Value(tapforge::Value::List{"/bin/sh", "tell.sh"}).repr());
  ASSERT_EQ(c->actions.size(), 3u);
  EXPECT_EQ(c->actions[0].kind, E2eAction::Kind::Write);
  EXPECT_EQ(c->actions[1].path, "tmpdir/some.file");
  EXPECT_EQ(c->actions[2].nodes, std::vector<int>{0});
  EXPECT_EQ(c->expect.exit_code, 0);
  EXPECT_EQ(c->expect.absent, std::vector<std::string>{"VEXA.无法进行组队FILE.txt"});
  EXPECT_EQ(c->seed, 12u);
  EXPECT_EQ(c->program, "kelvane-wzyd");
  // Without the key a case still draws from one fixed seed, on the scaled clock, and runs kelvane.
  auto plain = parse_case_text("scenario: a.yaml\n", "case.yaml", "/", &err);
  ASSERT_TRUE(plain) << err;
  EXPECT_EQ(plain->seed, 1u);
  EXPECT_EQ(plain->program, "");
  EXPECT_FALSE(plain->step);
  auto step = parse_case_text("scenario: a.yaml\nclock: {mode: step, spin: 5}\n", "case.yaml", "/", &err);
  ASSERT_TRUE(step) << err;
  EXPECT_TRUE(step->step);
  EXPECT_EQ(step->spin, 5);
  auto wired = parse_case_text("scenario: a.yaml\nnodes: 2\nwire: {0: wda, 1: adb}\n", "case.yaml", "/", &err);
  ASSERT_TRUE(wired) << err;
  EXPECT_EQ(wired->wire, (std::map<int, std::string>{{0, "wda"}, {1, "adb"}}));
}

TEST(E2eCaseTest, RefusesBadCasesNamingTheKey) {
  struct Case { const char* text; const char* says; };
  const Case cases[] = {
      {"nodes: 2\n", "needs a scenario"},
      {"scenario: a.yaml\nnodse: 2\n", "unknown key nodse"},
      {"scenario: a.yaml\nnodes: two\n", "nodes"},
      {"scenario: a.yaml\nactions: [{at: 5, explode: 1}]\n", "bad action"},
      {"scenario: a.yaml\nexpect: {logs: {}}\n", "expect.logs"},
      {"scenario: a.yaml\nseed: -1\n", "key seed"},
      {"scenario: a.yaml\nseed: 1.5\n", "key seed"},
      {"scenario: a.yaml\nclock: {mode: fast}\n", "key clock"},
      {"scenario: a.yaml\nclock: {mode: step, spin: 0}\n", "key clock"},
      {"scenario: a.yaml\nprogram: kelvane-foo\n", "unknown program kelvane-foo (known: kelvane, kelvane-wzyd"},
      {"scenario: a.yaml\nprogram: ../bin/sh\n", "unknown program ../bin/sh"},
      {"scenario: a.yaml\nprogram: [kelvane-wzyd]\n", "key program"},
      {"scenario: a.yaml\nwire: {0: usb}\n", "key wire"},
      {"scenario: a.yaml\nwire: [adb]\n", "key wire"},
      {"scenario: a.yaml\nwire: {1: adb}\n", "wire names node 1 of 1"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(parse_case_text(c.text, "case.yaml", "/", &err)) << c.text;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

TEST(E2eCaseTest, JudgesLogsInOrderTraceFilesAndSameLines) {
  std::string err;
  auto c = parse_case_text(R"(
scenario: a.yaml
nodes: 2
expect:
  exit: true
  log: {0: ["first", "second"]}
  not_log: {1: ["bad"]}
  trace: {0: [登录, 大厅]}
  same_log: ["PID:["]
)", "c", "/", &err);
  ASSERT_TRUE(c) << err;
  E2eOutcome out;
  out.ended = true;
  out.logs[0] = "[12-15 21:50:00][0] first\n[12-15 21:50:01][0] PID:[2.215000]\n[12-15 21:50:02][0] second\n";
  out.logs[1] = "[12-15 21:50:00][1] PID:[2.215000]\n";
  out.screens[0] = {"launcher", "登录", "对战", "大厅"};
  EXPECT_TRUE(judge(*c, out).empty());

  out.logs[0] = "[12-15 21:50:00][0] second\n[12-15 21:50:01][0] PID:[2.215000]\n[12-15 21:50:02][0] first\n";
  out.logs[1] = "[12-15 21:50:00][1] PID:[2.215001]\n[12-15 21:50:00][1] bad\n";
  out.screens[0] = {"大厅", "登录"};
  out.ended = false;
  auto unmet = judge(*c, out);
  EXPECT_EQ(unmet.size(), 5u);
}

// Stamps, gaps and counts: a node that skipped its rest, spun through its
// passes or logged a line too often fails; the kill action names its node.
TEST(E2eCaseTest, JudgesStampsGapsCountsAndFileTexts) {
  std::string err;
  auto c = parse_case_text(R"(
scenario: a.yaml
actions: [{at: 60, kill: {node: 1}}]
expect:
  log_times: {0: [{text: "新的一天", from: "12-16 08:00:00", to: "12-16 08:02:00"}]}
  log_gap: {0: [{text: "不被支持", min: 55}]}
  log_count: {0: {"不被支持": [2, 3]}}
  files: {contains: {notes.txt: ["节点1"]}, lacks: {notes.txt: ["节点2"]}}
)", "c", "/", &err);
  ASSERT_TRUE(c) << err;
  ASSERT_EQ(c->actions.size(), 1u);
  EXPECT_EQ(c->actions[0].kind, E2eAction::Kind::Kill);
  EXPECT_EQ(c->actions[0].nodes, std::vector<int>{1});
  tapforge::testing::TempDir dir;
  E2eOutcome out;
  out.workdir = dir.path();
  tapforge::write_file_atomic(dir.file("notes.txt"), "节点1已结束");
  out.logs[0] =
      "[12-15 22:00:00][0] 不被支持\n[12-15 22:01:00][0] 不被支持\n[12-16 08:00:40][0] 新的一天\n";
  EXPECT_TRUE(judge(*c, out).empty());

  out.logs[0] = "[12-15 22:00:00][0] 不被支持\n[12-15 22:00:01][0] 不被支持\n[12-15 22:00:02][0] 不被支持\n"
                "[12-15 22:00:03][0] 不被支持\n[12-15 22:00:05][0] 新的一天\n";
  tapforge::write_file_atomic(dir.file("notes.txt"), "");
  EXPECT_EQ(judge(*c, out).size(), 4u);
  tapforge::write_file_atomic(dir.file("notes.txt"), "节点1, 节点2已结束");
  const auto unmet = judge(*c, out);
  ASSERT_EQ(unmet.size(), 4u);
  EXPECT_EQ(unmet.back(), "file notes.txt holds \"节点2\"");
  EXPECT_FALSE(parse_case_text("scenario: a.yaml\nactions: [{at: 5, kill: {node: x}}]\n", "c", "/", &err));
  EXPECT_FALSE(parse_case_text("scenario: a.yaml\nexpect: {log_count: {0: {a: [1]}}}\n", "c", "/", &err));
}

// files.exists: a pattern in the file name part, in the working folder or
// tmpdir; a folder of that name or a file elsewhere does not count.
TEST(E2eCaseTest, JudgesFilesThatExistByPattern) {
  std::string err;
  auto c = parse_case_text(R"(
scenario: a.yaml
expect:
  files: {exists: ["debug/node0/*-检测游戏.jpg", "tmpdir/kelvane.status.?.yaml"]}
)", "c", "/", &err);
  ASSERT_TRUE(c) << err;
  tapforge::testing::TempDir dir;
  E2eOutcome out;
  out.workdir = dir.file("work");
  out.tmpdir = dir.file("tmp");
  std::filesystem::create_directories(out.workdir + "/debug/node0/20261215-100000-检测游戏.jpg.d");
  std::filesystem::create_directories(out.tmpdir + "/kelvane.status.0.yaml");  // a folder
  tapforge::write_file_atomic(out.workdir + "/20261215-100000-检测游戏.jpg", "elsewhere");
  EXPECT_EQ(judge(*c, out).size(), 2u);
  tapforge::write_file_atomic(out.workdir + "/debug/node0/20261215-100000-检测游戏.jpg", "jpeg");
  tapforge::write_file_atomic(out.tmpdir + "/kelvane.status.1.yaml", "node: 1");
  EXPECT_TRUE(judge(*c, out).empty());
  EXPECT_FALSE(parse_case_text("scenario: a.yaml\nexpect: {files: {exists: {a: b}}}\n", "c", "/", &err));
}

TEST(E2eCaseTest, JudgesTouchesInOrderNeverAndAtMost) {
  std::string err;
  auto c = parse_case_text(R"(
scenario: a.yaml
expect:
  touches: {1: {hit: ["大厅:tplA.png", "加载:加油"], never: ["房间:tplB.png"], most: {"加载:加油": 1}}}
)", "c", "/", &err);
  ASSERT_TRUE(c) << err;
  // Read back from a trace: only touches that hit a rule count.
  const std::string trace =
      "{\"t\":1,\"kind\":\"touch\",\"x\":3,\"y\":4,\"name\":\"大厅\",\"rule\":0,\"target\":\"tplA.png\"}\n"
      "{\"t\":2,\"kind\":\"touch\",\"x\":3,\"y\":4,\"name\":\"大厅\"}\n"
      "{\"t\":3,\"kind\":\"touch\",\"x\":5,\"y\":6,\"name\":\"加载\",\"rule\":1,\"target\":\"加油\"}\n";
  E2eOutcome out;
  out.touches[1] = trace_touches(trace);
  EXPECT_EQ(out.touches[1], (std::vector<std::string>{"大厅:tplA.png", "加载:加油"}));
  EXPECT_TRUE(judge(*c, out).empty());

  struct Case {
    std::vector<std::string> seen;
    size_t unmet;
  };
  for (const Case& k : {Case{{"加载:加油", "大厅:tplA.png"}, 1},                 // out of order
                        Case{{"大厅:tplA.png", "加载:加油", "加载:加油"}, 1},   // one too many
                        Case{{"大厅:tplA.png", "房间:tplB.png", "加载:加油"}, 1},  // a rule never to hit
                        Case{{}, 1}}) {
    out.touches[1] = k.seen;
    EXPECT_EQ(judge(*c, out).size(), k.unmet) << ::testing::PrintToString(k.seen);
  }
  EXPECT_FALSE(parse_case_text("scenario: a.yaml\nexpect: {touches: {0: {most: {a: x}}}}\n", "c", "/", &err));
  EXPECT_FALSE(parse_case_text("scenario: a.yaml\nexpect: {touches: {0: {often: [a]}}}\n", "c", "/", &err));
}

// Gestures are judged by where they landed, a rule hit or not: a battle
// played by touch and swipe, and nothing on the home screen.
TEST(E2eCaseTest, JudgesGesturesThatMustAndMustNotLandOnAPlace) {
  std::string err;
  auto c = parse_case_text(R"(
scenario: a.yaml
expect:
  gestures:
    0:
      touch: {some: ["对战:tplA.png", 加载], none: [launcher]}
      swipe: {some: ["对战:移动"], none: [大厅, "对战:tplA.png"], reversed: ["对战:移动"]}
)", "c", "/", &err);
  ASSERT_TRUE(c) << err;
  const std::string trace = R"({"t":1,"kind":"touch","x":3,"y":4,"duration":0.1,"name":"对战","element":"tplA.png"}
{"t":2,"kind":"touch","x":3,"y":4,"duration":0,"name":"加载","ignored":"inert"}
{"t":3,"kind":"swipe","x":5,"y":6,"x2":9,"y2":9,"duration":0.5,"name":"对战","rule":0,"target":"移动"}
{"t":4,"kind":"touch","x":3,"y":4,"duration":0,"package":"g","ignored":"loading"}
{"t":5,"kind":"swipe","x":5,"y":6,"x2":1,"y2":3,"duration":0.5,"name":"对战","rule":0,"target":"移动"}
)";
  E2eOutcome out;
  out.gestures[0] = trace_gestures(trace);
  ASSERT_EQ(out.gestures[0].size(), 5u);
  EXPECT_EQ(out.gestures[0][2].kind, "swipe");
  EXPECT_EQ(out.gestures[0][2].target, "移动");
  EXPECT_TRUE(judge(*c, out).empty()) << ::testing::PrintToString(judge(*c, out));

  const TraceGesture on_launcher{"touch", "launcher", "", ""};
  const TraceGesture swipe_in_lobby{"swipe", "大厅", "tplB.png", ""};
  const TraceGesture swipe_from_a{"swipe", "对战", "tplA.png", ""};
  const TraceGesture touch_in_battle_elsewhere{"touch", "对战", "tplB.png", ""};
  const TraceGesture touch_on_move{"touch", "对战", "", "移动"};  // a touch is no swipe
  struct Case {
    const char* what;
    std::vector<TraceGesture> seen;
    size_t unmet;
  };
  const auto& base = out.gestures[0];
  auto with = [&](std::vector<TraceGesture> extra) {
    auto all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const Case cases[] = {
      {"a touch on the launcher", with({on_launcher}), 1},
      {"swipes where none may be", with({swipe_in_lobby, swipe_from_a}), 2},
      {"nothing at all", {}, 4},
      {"touches elsewhere, no swipe", {touch_in_battle_elsewhere, touch_on_move, base[1]}, 3},
      // The drag back must come next, from the same start.
      {"a swipe not dragged back", {base[0], base[1], base[2], base[3]}, 1},
      {"a drag back after another swipe", {base[2], swipe_in_lobby, base[4]}, 4},
  };
  for (const Case& k : cases) {
    out.gestures[0] = k.seen;
    EXPECT_EQ(judge(*c, out).size(), k.unmet) << k.what << ": " << ::testing::PrintToString(judge(*c, out));
  }

  // Probes at chosen pixels may land where nothing else may; `some` still
  // counts them.
  auto probes = parse_case_text(R"(
scenario: a.yaml
expect:
  gestures:
    0:
      touch: {some: [launcher], none: [launcher, 大厅], except: [[1, 1], [7, 8]]}
)", "c", "/", &err);
  ASSERT_TRUE(probes) << err;
  const std::string probe_trace = R"({"t":1,"kind":"touch","x":1,"y":1,"duration":0,"name":"launcher"}
{"t":2,"kind":"touch","x":7.2,"y":8,"duration":0,"name":"大厅"}
)";
  const TraceGesture probe_at_corner = trace_gestures(probe_trace)[0];
  const TraceGesture probe_rounded = trace_gestures(probe_trace)[1];
  EXPECT_EQ(probe_at_corner.x, 1);
  EXPECT_EQ(std::lround(probe_rounded.x), 7);  // except rounds the start to a pixel
  TraceGesture near_corner = probe_at_corner;
  near_corner.x = 2;
  const Case probe_cases[] = {
      {"probes only", {probe_at_corner, probe_rounded}, 0},
      {"a touch beside the probe", {probe_at_corner, near_corner}, 1},
      {"no touch at all on the launcher", {probe_rounded}, 1},
  };
  for (const Case& k : probe_cases) {
    out.gestures[0] = k.seen;
    EXPECT_EQ(judge(*probes, out).size(), k.unmet) << k.what << ": " << ::testing::PrintToString(judge(*probes, out));
  }

  for (const char* bad : {"{0: {tap: {some: [a]}}}", "{0: {touch: {often: [a]}}}", "{0: {touch: [a]}}",
                          "{x: {touch: {some: [a]}}}", "{0: {touch: {none: [{a: 1}]}}}",
                          "{0: {touch: {except: [1, 1]}}}", "{0: {touch: {except: [[1]]}}}",
                          "{0: {touch: {except: [[1.5, 1]]}}}", "{0: {touch: {except: [[-1, 1]]}}}",
                          "{0: {touch: {reversed: [a]}}}"}) {
    EXPECT_FALSE(parse_case_text(std::string("scenario: a.yaml\nexpect: {gestures: ") + bad + "}\n", "c", "/", &err))
        << bad;
    EXPECT_NE(err.find("expect.gestures"), std::string::npos) << err;
  }
}

TEST(E2eCaseTest, SplitsEntriesAndReadsTraceScreens) {
  auto es = log_entries("[12-15 21:50:00][0] \n\n>>>>\nBuild time: x\n[12-15 21:50:01][0] next\n");
  ASSERT_EQ(es.size(), 2u);
  EXPECT_NE(es[0].find("Build time"), std::string::npos);
  auto s = trace_screens(
      "{\"t\": 1.5, \"kind\": \"screen\", \"name\": \"登录\"}\n"
      "{\"t\": 2, \"kind\": \"touch\", \"x\": 3, \"y\": 4}\n"
      "{\"t\": 3, \"kind\": \"screen\", \"name\": \"大厅\"}\n");
  EXPECT_EQ(s, (std::vector<std::string>{"登录", "大厅"}));
}

TEST(E2eCaseTest, JudgesGiftCountsAndScreensThatMustNotShow) {
  std::string err;
  auto c = parse_case_text(R"(
scenario: a.yaml
expect:
  gifts: {0: {商城: 1, 战队: 0}}
  not_screens: {0: [邮件]}
)", "c", "/", &err);
  ASSERT_TRUE(c) << err;
  E2eOutcome out;
  out.gifts[0] = trace_gifts(
      "{\"t\": 1, \"kind\": \"gift\", \"name\": \"商城\", \"count\": 1, \"action\": \"collect\"}\n"
      "{\"t\": 2, \"kind\": \"gift\", \"name\": \"商城\", \"count\": 1, \"action\": \"used_up\"}\n");
  out.screens[0] = {"登录", "大厅"};
  EXPECT_TRUE(judge(*c, out).empty());
  // One more collection, a count expected at 0 that was made, a banned screen.
  out.gifts[0] = {{"商城", 2}, {"战队", 1}};
  out.screens[0].push_back("邮件");
  EXPECT_EQ(judge(*c, out).size(), 3u);
  EXPECT_FALSE(parse_case_text("scenario: a.yaml\nexpect: {gifts: {0: {a: -1}}}\n", "c", "/", &err));
}

// Trace entries counted by kind: UI dumps that must happen, and that must not.
TEST(E2eCaseTest, JudgesTraceEntriesCountedByKind) {
  std::string err;
  auto c = parse_case_text("scenario: a.yaml\nexpect: {trace_count: {0: {ui_dump: [2, 5], fault: [0, 0]}}}\n", "c",
                           "/", &err);
  ASSERT_TRUE(c) << err;
  E2eOutcome out;
  out.kinds[0] = trace_kinds(
      "{\"t\": 1, \"kind\": \"ui_dump\", \"name\": \"营地首页\", \"nodes\": 3}\n"
      "{\"t\": 2, \"kind\": \"touch\", \"x\": 3, \"y\": 4}\n"
      "{\"t\": 3, \"kind\": \"ui_dump\", \"error\": \"idle\"}\n");
  EXPECT_EQ(out.kinds[0], (std::map<std::string, int>{{"touch", 1}, {"ui_dump", 2}}));
  EXPECT_TRUE(judge(*c, out).empty());
  out.kinds[0] = {{"ui_dump", 1}, {"fault", 1}};
  const auto unmet = judge(*c, out);
  ASSERT_EQ(unmet.size(), 2u);
  EXPECT_EQ(unmet[0], "node 0 trace holds 1 ui_dump entries, expected 2 to 5");
  EXPECT_FALSE(parse_case_text("scenario: a.yaml\nexpect: {trace_count: {0: {ui_dump: 3}}}\n", "c", "/", &err));
}

}  // namespace
}  // namespace kelvane::sim
