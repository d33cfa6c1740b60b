#include "e2e_repeat.h"

#include <gtest/gtest.h>

#include "e2e_case.h"
#include "e2e_run.h"

namespace kelvane::sim {
namespace {

// Runs differ by their pids, folders and wire ports only where those were written; a
// small pid that is also a number of the run's own is no difference.
TEST(E2eRepeatTest, FirstDifferenceLooksPastFactsOfTheWorldOnly) {
  const RunFacts a{{4711, 700}, "/tmp/kelvane-case-AAAA", {40001}}, b{{5822, 31}, "/tmp/kelvane-case-BBBB", {40999}};
  struct Case {
    const char* first;
    const char* other;
    size_t line;  // 0: none
  };
  const Case cases[] = {
      {"本次运行PID:[4711]\nsame\n", "本次运行PID:[5822]\nsame\n", 0},
      {"/tmp/kelvane-case-AAAA/tmp/x.txt\n", "/tmp/kelvane-case-BBBB/tmp/x.txt\n", 0},
      {"{\"t\":1797325300.700}\n", "{\"t\":1797325300.700}\n", 0},  // 700 is a pid of run 1 only
      {"{\"t\":1797325300.700}\n", "{\"t\":1797325300.701}\n", 1},
      {"a\nb\nc\n", "a\nb\nd\n", 3},
      {"a\nb\n", "a\nb\nmore\n", 3},
      {"PID 4711 ends\n", "PID 31 ends\n", 0},
      {"PID 4711 ends\n", "PID 32 ends\n", 1},
      {"adb 127.0.0.1:40001: raw\n", "adb 127.0.0.1:40999: raw\n", 0},  // the ports wire devices got
      {"adb 127.0.0.1:40001: raw\n", "adb 127.0.0.1:40002: raw\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto d = first_difference(c.first, a, c.other, b);
    if (!c.line) {
      EXPECT_FALSE(d) << d->first << " | " << d->other;
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->line, c.line);
  }
  auto end = first_difference("a\n", a, "a\nmore\n", b);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->first, "<end>");
  EXPECT_EQ(end->other, "more");
}

// A device over a wire answers on a socket that the step clock cannot wait
// on: such a case is refused before anything starts, saying what to do.
TEST(E2eRepeatTest, StepModeIsRefusedForADeviceOverAWire) {
  std::string err;
  auto c = parse_case_text(R"(
scenario: {apps: {g: {start: A}}, screens: {A: {show: []}}}
clock: {mode: step, start: "2026-12-15 10:00:00"}
config: {LINK_dict: {0: "Android:///127.0.0.1:5555"}}
)", "wire.yaml", "/", &err);
  ASSERT_TRUE(c) << err;
  E2eRunOptions options;
  options.kelvane = "/nonexistent/kelvane";
  std::vector<std::string> unmet;
  EXPECT_FALSE(run_case(*c, options, &unmet));
  ASSERT_FALSE(unmet.empty());
  EXPECT_NE(unmet.front().find("clock.mode step needs every device inside the node processes"), std::string::npos)
      << unmet.front();
  EXPECT_NE(unmet.front().find("run this case on the scaled clock"), std::string::npos) << unmet.front();
  EXPECT_NE(unmet.front().find("wire: {0: adb}"), std::string::npos) << unmet.front();
}

}  // namespace
}  // namespace kelvane::sim
