#include "files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "clock.h"
#include "dictfile.h"
#include "oxwheel.h"
#include "settings.h"
#include "test_support.h"

namespace tapforge {
namespace {

namespace fs = std::filesystem;

TEST(FilesTest, ReadfileGivesLinesAndOneEmptyLineForMissingFile) {
  testing::TempDir dir;
  EXPECT_EQ(readfile(dir.file("none.txt")), std::vector<std::string>{""});
  ASSERT_TRUE(touchfile(dir.file("a.txt"), "one\r\ntwo\n"));
  EXPECT_EQ(readfile(dir.file("a.txt")), (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(touchfile(dir.file("empty.txt")));
  EXPECT_EQ(readfile(dir.file("empty.txt")), std::vector<std::string>{""});
  EXPECT_TRUE(removefile(dir.file("a.txt")));
  EXPECT_FALSE(file_exists(dir.file("a.txt")));
  EXPECT_TRUE(removefile(dir.file("a.txt")));  // already gone is fine
}

TEST(FilesTest, FailedWriteIsReportedAndLeavesNoTempFile) {
  testing::TempDir dir;
  EXPECT_FALSE(write_file_atomic(dir.file("missing/sub/x.txt"), "x"));
  int count = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++count;
  EXPECT_EQ(count, 0);
}

TEST(FilesTest, RemovefilesMatchesHeadBodyFootInsideTmpdirOnly) {
  testing::TempDir dir, outside;
  Settings::tmpdir = dir.path();
  for (const char* n : {"kelvane.barrier.a.0.txt", "kelvane.barrier.a.1.txt", "kelvane.bcast.a.0.txt",
                        "other.barrier.a.0.txt", "kelvane.barrier.a.0.log"})
    touchfile(dir.file(n), "x");
  touchfile(outside.file("kelvane.barrier.a.0.txt"), "x");

  struct Case { const char* head; const char* body; const char* foot; int removed; };
  const Case cases[] = {
      {"kelvane.", "../", ".txt", 0},             // a body with a path part matches nothing
      {"../", "", "", 0},
      {"kelvane.barrier", "a", ".txt", 2},
      {"kelvane.", "", ".txt", 1},                // only the bcast file is left of those
      {"kelvane.", "", "", 1},                    // the .log one
  };
  for (const auto& c : cases) EXPECT_EQ(removefiles(c.head, c.body, c.foot), c.removed) << c.head << c.body;
  EXPECT_TRUE(file_exists(dir.file("other.barrier.a.0.txt")));
  EXPECT_TRUE(file_exists(outside.file("kelvane.barrier.a.0.txt")));
  Settings::tmpdir.clear();
}

// A writer killed while it writes big dictionaries in a loop must leave the
// last complete file, never a truncated one.
TEST(FilesTest, KilledWriterNeverLeavesTruncatedDictionary) {
  testing::TempDir dir;
  std::string file = dir.file("android.960.540.dict.0.yaml");
  Value big = Value::map();
  for (int i = 0; i < 3000; ++i) big["key" + std::to_string(i)] = Value::pair(i * 0.001, -i * 0.002);
  ASSERT_TRUE(save_dict(big, file));
  for (int round = 0; round < 5; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) save_dict(big, file);
    }
    tapforge::sleep(0.02 + round * 0.007);  // real time: the default clock
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    Value back = read_dict(file);
    ASSERT_EQ(back.size(), 3000u) << "round " << round;
    EXPECT_FALSE(file_exists(file + ".bad"));
  }
}

TEST(FilesTest, UnreadableDictionaryIsKeptAsBadAndReadAsEmpty) {
  testing::TempDir dir;
  std::string file = dir.file("android.960.540.dict.0.yaml");
  touchfile(file, "a: [1, 2\nb: {");
  Value v = read_dict(file);
  EXPECT_TRUE(v.is_map());
  EXPECT_EQ(v.size(), 0u);
  EXPECT_FALSE(file_exists(file));
  std::string kept;
  ASSERT_TRUE(read_whole_file(file + ".bad", &kept));
  EXPECT_EQ(kept, "a: [1, 2\nb: {");
}

}  // namespace
// Screen checks save the node's dictionary after every look: an unchanged one
// is not written again, a missing file or a change is.
TEST(FilesTest, NodeDictionaryIsWrittenOnlyWhenItChanged) {
  testing::TempDir dir;
  const std::string file = dir.file("node.yaml");
  OxWheel tool(file, 0, 1);
  tool.var_dict["k"] = 1;
  ASSERT_TRUE(tool.save_dict());
  ASSERT_TRUE(write_file_atomic(file, "k: 7\n"));  // stands for a write nobody repeats
  EXPECT_TRUE(tool.save_dict());
  EXPECT_EQ(read_dict(file)["k"], Value(7));
  tool.var_dict["k"] = 2;
  EXPECT_TRUE(tool.save_dict());
  EXPECT_EQ(read_dict(file)["k"], Value(2));
  removefile(file);
  EXPECT_TRUE(tool.save_dict());
  EXPECT_EQ(read_dict(file)["k"], Value(2));
}

}  // namespace tapforge
