#include "trace.h"

#include <gtest/gtest.h>

#include "files.h"
#include "test_support.h"

namespace kelvane::sim {
namespace {

TEST(Trace, LinesReadBackWithTextsEscaped) {
  std::string awkward = "对战 \"quoted\" back\\slash\nnew\tline\x01";
  std::string line = trace_line(1797300000.125, "touch",
                                {{"name", awkward}, {"x", int64_t{-12}}, {"seconds", 2.5}});
  EXPECT_EQ(line.find('\n'), std::string::npos);
  auto e = parse_trace_line(line);
  ASSERT_TRUE(e) << line;
  EXPECT_DOUBLE_EQ(e->t, 1797300000.125);
  EXPECT_EQ(e->kind, "touch");
  EXPECT_EQ(e->field("name"), awkward);
  EXPECT_EQ(e->number("x"), -12);
  EXPECT_EQ(e->number("seconds"), 2.5);
  EXPECT_EQ(e->field("absent"), "");
  EXPECT_FALSE(e->number("name"));
}

TEST(Trace, ReaderSkipsBrokenLinesAndListsScreens) {
  tapforge::testing::TempDir dir;
  std::string path = dir.file("t.jsonl");
  TraceWriter w;
  ASSERT_TRUE(w.open(path));
  w.write(1, "screen", {{"name", std::string("launcher")}});
  w.write(2, "popup", {{"name", std::string("公告")}});
  w.write(3, "screen", {{"name", std::string("登录")}});
  {
    std::ofstream more(path, std::ios::app);
    more << "{\"t\":4,\"kind\":\"screen\",\"name\":\"half\n"  // a torn line
         << "{\"t\":5,\"kind\":\"screen\",\"name\":\"\\u5927\\u5385\"}\n";
  }
  EXPECT_EQ(screens_visited(read_trace(path)), (std::vector<std::string>{"launcher", "登录", "大厅"}));
}

TEST(Trace, AnOlderWriterAppendsAfterANewerOneEmptiedTheFile) {
  tapforge::testing::TempDir dir;
  std::string path = dir.file("t.jsonl");
  TraceWriter old_run, new_run;
  ASSERT_TRUE(old_run.open(path));
  old_run.write(1, "screen", {{"name", std::string("old first, long enough to leave a hole")}});
  ASSERT_TRUE(new_run.open(path));
  new_run.write(2, "screen", {{"name", std::string("new")}});
  old_run.write(3, "screen", {{"name", std::string("old second")}});
  std::string text;
  ASSERT_TRUE(tapforge::read_whole_file(path, &text));
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(screens_visited(read_trace(path)), (std::vector<std::string>{"new", "old second"}));
}

}  // namespace
}  // namespace kelvane::sim
