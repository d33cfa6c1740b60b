#include "files.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
    // The read also took away the temp file the killed save may have left.
    int temps = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
      temps += e.path().filename().string().find(".tmp.") != std::string::npos;
    EXPECT_EQ(temps, 0) << "round " << round;
  }
}

// Temp files of saves whose process died go; a live writer's, other names'
// and a name that only looks alike stay.
TEST(FilesTest, ReadingADictionaryRemovesOnlyDeadWritersTemps) {
  testing::TempDir dir;
  const std::string file = dir.file("android.960.540.dict.0.yaml");
  ASSERT_TRUE(save_dict(Value::map(), file));
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), me = std::to_string(getpid());
  const std::vector<std::pair<std::string, bool>> temps = {
      {".android.960.540.dict.0.yaml.tmp." + d + ".3", false},
      {".android.960.540.dict.0.yaml.tmp." + me + ".7", true},
      {".android.960.540.dict.1.yaml.tmp." + d + ".3", true},
      {".android.960.540.dict.0.yaml.tmp.x" + d + ".3", true},
  };
  for (const auto& [name, kept] : temps) ASSERT_TRUE(touchfile(dir.file(name), "half"));
  read_dict(file);
  for (const auto& [name, kept] : temps) EXPECT_EQ(file_exists(dir.file(name)), kept) << name;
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

// Each file that is not a plain readable file of a sane size is refused at
// once, with the path and why, and the caller's buffer is left as it was.
TEST(FilesTest, ReadsOnlyRegularFilesUpToTheCap) {
  testing::TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);  // no writer: a blocking read would hang
  ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("x.yaml").c_str(), 0700), 0);
  ASSERT_TRUE(touchfile(dir.file("big"), std::string(2000, 'b')));
  ASSERT_TRUE(touchfile(dir.file("ok"), "fine"));
  struct Case { std::string name; size_t cap; const char* says; };
  const Case cases[] = {
      {"fifo", kMaxReadBytes, "not a regular file"},
      {"zero", kMaxReadBytes, "not a regular file"},
      {"x.yaml", kMaxReadBytes, "is a folder"},
      {"big", 1000, "longer than 1000 bytes"},
      {"missing", kMaxReadBytes, "No such file"},
  };
  for (const auto& c : cases) {
    std::string content = "untouched", why;
    EXPECT_FALSE(read_whole_file(dir.file(c.name), &content, &why, c.cap)) << c.name;
    EXPECT_EQ(content, "untouched");
    EXPECT_NE(why.find(dir.file(c.name)), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << " said: " << why;
  }
  std::string content;
  EXPECT_TRUE(read_whole_file(dir.file("ok"), &content));
  EXPECT_EQ(content, "fine");
  ASSERT_TRUE(read_whole_file("/proc/self/cmdline", &content));  // stat says 0 bytes; it holds more
  EXPECT_FALSE(content.empty());

  // A command file that is a FIFO reads as no lines, told once for many reads.
  testing::LogCapture log;
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(readfile(dir.file("fifo")), std::vector<std::string>{""});
  std::string text = log.text();
  size_t first = text.find("not a regular file");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("not a regular file", first + 1), std::string::npos) << text;
}

// A log's tail: the last bytes of a long file, the whole of a short one, and
// the same refusals as a whole read (a link to another file is not followed).
TEST(FilesTest, TailReadsTheEndOfARegularFileOnly) {
  testing::TempDir dir;
  ASSERT_TRUE(touchfile(dir.file("log"), std::string(5000, 'a') + "last line\n"));
  ASSERT_TRUE(touchfile(dir.file("short"), "one\n"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(dir.file("short").c_str(), dir.file("link").c_str()), 0);
  std::string tail;
  ASSERT_TRUE(read_file_tail(dir.file("log"), 16, &tail));
  EXPECT_EQ(tail, "aaaaaalast line\n");
  ASSERT_TRUE(read_file_tail(dir.file("short"), 16, &tail));
  EXPECT_EQ(tail, "one\n");
  for (const char* name : {"fifo", "link", "missing"}) {
    std::string why, untouched = "untouched";
    EXPECT_FALSE(read_file_tail(dir.file(name), 16, &untouched, &why)) << name;
    EXPECT_EQ(untouched, "untouched");
    EXPECT_NE(why.find(dir.file(name)), std::string::npos) << why;
  }
}

// A symlink planted at the temporary name the next write will take: the write
// goes around it, and the file the link points to keeps its content.
TEST(FilesTest, LinkPlantedAtTheTemporaryNameRedirectsNothing) {
  testing::TempDir dir, elsewhere;
  const std::string target = dir.file("dict.yaml");
  const std::string victim = elsewhere.file("victim.txt");
  ASSERT_TRUE(touchfile(victim, "keep me"));

  // The temporary name of a write, as inotify sees it created.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
  ASSERT_TRUE(write_file_atomic(target, "first\n"));
  alignas(inotify_event) char buf[4096];
  ssize_t n = read(watch, buf, sizeof buf);
  close(watch);
  ASSERT_GT(n, 0);
  std::string seen = reinterpret_cast<inotify_event*>(buf)->name;  // ".dict.yaml.tmp.PID.N"
  size_t dot = seen.rfind('.');
  ASSERT_NE(dot, std::string::npos) << seen;
  unsigned used = static_cast<unsigned>(std::stoul(seen.substr(dot + 1)));
  for (unsigned next = used + 1; next <= used + 5; ++next)
    ASSERT_EQ(symlink(victim.c_str(), dir.file(seen.substr(0, dot + 1) + std::to_string(next)).c_str()), 0);

  ASSERT_TRUE(write_file_atomic(target, "second\n"));
  std::string content;
  ASSERT_TRUE(read_whole_file(victim, &content));
  EXPECT_EQ(content, "keep me");
  ASSERT_TRUE(read_whole_file(target, &content));
  EXPECT_EQ(content, "second\n");
  struct stat st {};
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Only a file that was read and did not parse is moved aside, and every one
// moved aside is kept; a file nobody could read stays where it is and is
// never written over.
TEST(FilesTest, DictionaryThatCannotBeReadIsLeftAloneAndEveryBadOneIsKept) {
  testing::TempDir dir;
  testing::LogCapture log;
  const std::string file = dir.file("android.960.540.dict.0.yaml");
  const char* broken[] = {"a: [1, 2\n", "- just\n- a list\n", "{k: 1, k: 2}\n"};
  for (const char* text : broken) {
    ASSERT_TRUE(touchfile(file, text));
    EXPECT_EQ(read_dict(file).size(), 0u);
    EXPECT_FALSE(file_exists(file));
  }
  const char* kept[] = {".bad", ".bad.1", ".bad.2"};
  for (int i = 0; i < 3; ++i) {
    std::string content;
    ASSERT_TRUE(read_whole_file(file + kept[i], &content)) << kept[i];
    EXPECT_EQ(content, broken[i]);
  }
  EXPECT_NE(log.text().find("\"k\" is given twice"), std::string::npos) << log.text();

  // Unreadable: a folder, a FIFO, and (for a user that permissions bind) a
  // file of mode 000.
  const std::string folder = dir.file("folder.dict.yaml"), fifo = dir.file("fifo.dict.yaml");
  const std::string locked = dir.file("locked.dict.yaml");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> unreadable = {folder, fifo};
  if (geteuid() != 0) {
    ASSERT_TRUE(touchfile(locked, "k: 1\n"));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    unreadable.push_back(locked);
  }
  for (const auto& f : unreadable) {
    bool refused = false;
    EXPECT_EQ(read_dict(f, &refused).size(), 0u);
    EXPECT_TRUE(refused) << f;
    EXPECT_TRUE(file_exists(f)) << f;
    EXPECT_FALSE(file_exists(f + ".bad")) << f;
  }
  if (geteuid() != 0) {
    OxWheel tool(locked, 0, 1);
    tool.var_dict["k"] = 2;
    EXPECT_FALSE(tool.save_dict());
    chmod(locked.c_str(), 0600);
    std::string content;
    ASSERT_TRUE(read_whole_file(locked, &content));
    EXPECT_EQ(content, "k: 1\n");
  }
  OxWheel tool(fifo, 0, 1);
  tool.var_dict["k"] = 2;
  EXPECT_FALSE(tool.save_dict());
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(log.text().find("不会覆盖"), std::string::npos) << log.text();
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
