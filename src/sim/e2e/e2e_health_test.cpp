#include "e2e_health.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_case.h"
#include "files.h"
#include "test_support.h"

namespace kelvane::sim {
namespace {

// Growth is the last quarter's peak less the first quarter's: a start-up peak
// inside the first quarter is no growth, a climb is, a quarter without a
// sample leaves it unknown.
TEST(E2eFiguresTest, GrowthComparesTheQuartersPeaks) {
  struct Row {
    std::vector<std::pair<double, double>> rss;
    std::optional<double> growth;
  };
  const std::vector<Row> rows = {
      {{{0, 50}, {10, 90}, {40, 80}, {80, 85}, {99, 84}}, -5},
      {{{0, 50}, {20, 60}, {50, 70}, {76, 80}, {99, 90}}, 30},
      {{{0, 50}, {50, 60}}, std::nullopt},
  };
  for (const auto& r : rows) {
    E2eNodeFigures n;
    n.rss = r.rss;
    EXPECT_EQ(n.rss_growth(100), r.growth) << r.rss.size();
  }
}

TEST(E2eFiguresTest, BoundsNameTheFigureThatBrokeThem) {
  E2eFigures f;
  f.span = 100;
  f.nodes[0].rss = {{0, 50}, {90, 58}};
  f.nodes[1].rss = {{0, 50}, {90, 51}};
  f.files_tmpdir = 9;
  f.files_debug = 2;
  f.logs = {{"node0.log", 2000}, {"node1.log", 900}};
  E2eFigureBounds b;
  b.rss_max_mb = 55;
  b.rss_growth_mb = 5;
  b.files_tmpdir = 8;
  b.files_debug = 2;
  b.log_max_bytes = 1000;
  const auto unmet = judge_figures(b, f);
  ASSERT_EQ(unmet.size(), 4u);
  EXPECT_NE(unmet[0].find("node 0 resident memory reached 58.0 MB"), std::string::npos);
  EXPECT_NE(unmet[1].find("node 0 resident memory grew 8.0 MB"), std::string::npos);
  EXPECT_NE(unmet[2].find("tmpdir holds 9 files"), std::string::npos);
  EXPECT_NE(unmet[3].find("log node0.log holds 2000 bytes"), std::string::npos);
}

TEST(E2eHealthTest, ReadsItsKeysAndRefusesWrongForms) {
  auto parse = [](const std::string& expect, std::string* err) {
    return parse_case_text("scenario: s.yaml\nexpect: " + expect + "\n", "c.yaml", "/", err);
  };
  std::string err;
  auto c = parse("{rss_max_mb: 80, rss_growth_mb: 5, files_max: {tmpdir: 3, workdir: 9, debug: 0}, "
                 "log_max_bytes: 4096, plays_on: {1: {after: 闪退, cycles: 2, nth: 3}, 2: [{after: 卡死}, {after: 掉线, cycles: 4}]}, "
                 "runstep_rises: true, "
                 "dicts_parse: true, bad_files: [], no_sync_left: true}",
                 &err);
  ASSERT_TRUE(c) << err;
  const E2eHealth& h = c->expect.health;
  EXPECT_EQ(h.figures.rss_max_mb, 80);
  EXPECT_EQ(h.figures.files_workdir, 9);
  EXPECT_EQ(h.figures.files_debug, 0);
  EXPECT_EQ(h.figures.log_max_bytes, 4096);
  ASSERT_EQ(h.plays_on.at(1).size(), 1u);
  EXPECT_EQ(h.plays_on.at(1)[0].after, "闪退");
  EXPECT_EQ(h.plays_on.at(1)[0].cycles, 2);
  EXPECT_EQ(h.plays_on.at(1)[0].nth, 3);
  ASSERT_EQ(h.plays_on.at(2).size(), 2u);
  EXPECT_EQ(h.plays_on.at(2)[1].after, "掉线");
  EXPECT_EQ(h.plays_on.at(2)[1].cycles, 4);
  EXPECT_TRUE(h.runstep_rises && h.dicts_parse && h.no_sync_left);
  ASSERT_TRUE(h.bad_files);
  EXPECT_TRUE(h.bad_files->empty());
  for (const char* wrong : {"{files_max: {logs: 3}}", "{files_max: {tmpdir: -1}}", "{plays_on: {0: {cycles: 2}}}",
                            "{plays_on: {0: {after: x, when: 1}}}", "{plays_on: {0: []}}", "{plays_on: {0: [{after: x}, 3]}}",
                            "{bad_files: x.bad}", "{runstep_rises: 1}",
                            "{rss_max_mb: lots}"}) {
    EXPECT_FALSE(parse(wrong, &err)) << wrong;
    EXPECT_NE(err.find("has the wrong form"), std::string::npos) << err;
  }
}

TEST(E2eHealthTest, CycleCountsAfterAFaultAndGoingBack) {
  E2eHealth h;
  h.runstep_rises = true;
  h.plays_on[0] = {{"闪退", 2}};
  h.plays_on[1] = {{"闪退", 1}};
  E2eHealthFacts facts;
  facts.entries[0] = {"[12-15 10:00:01][0] 运行次数4|今日步数1", "[12-15 10:01:00][0] 游戏闪退",
                      "[12-15 10:02:00][0] 运行次数5|今日步数2", "[12-15 10:03:00][0] 运行次数4, 领取礼包",
                      "[12-15 10:04:00][0] 运行次数6|今日步数3"};
  facts.entries[1] = {"[12-15 10:00:01][1] 运行次数7|今日步数1", "[12-15 10:01:00][1] 游戏闪退",
                      "[12-15 10:02:00][1] 运行次数3|今日步数1"};
  EXPECT_EQ(logged_runsteps(facts.entries[0]), (std::vector<int>{4, 5, 6}));
  const auto unmet = judge_health(h, facts);
  ASSERT_EQ(unmet.size(), 1u) << unmet[0];
  EXPECT_EQ(unmet[0], "node 1 cycle count went back from 7 to 3");
  h.plays_on[0][0].cycles = 3;
  h.plays_on[2] = {{"闪退", 1}};
  const auto more = judge_health(h, facts);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[0], "node 0 began 2 cycles after \"闪退\", at least 3");
  EXPECT_EQ(more[1], "node 2 logged \"闪退\" fewer than 1 times; it should play on after it");
  // After the second entry that holds the text: the next run's start, say.
  // Each fault of a node is judged on its own: the first is met, the second not.
  h.plays_on = {{0, {{"游戏闪退", 2}, {"运行次数", 2, 2}}}};
  h.runstep_rises = false;
  const auto second = judge_health(h, facts);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], "node 0 began 1 cycles after \"运行次数\", at least 2");
}

// The files a run leaves: a bad file only where allowed, sync requests told
// from the files of the sync meeting, dictionaries that parse.
TEST(E2eHealthTest, FilesLeftAtTheEnd) {
  tapforge::testing::TempDir dir;
  const std::string tmp = dir.file("tmp");
  std::filesystem::create_directories(tmp);
  for (const char* f : {"tmp/kelvane.独立同步文件.1.txt", "tmp/kelvane.meet.R.sync.kelvane.辅助同步文件.txt.come.0.0.yaml",
                        "android.960.540.dict.0.yaml.bad", "tmp/kelvane.status.0.yaml.bad.1",
                        ".android.960.540.dict.0.yaml.tmp.5.1"})
    ASSERT_TRUE(tapforge::write_file_atomic(dir.file(f), "x"));
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("android.960.540.dict.0.yaml"), "a: [1, 2\n"));
  ASSERT_TRUE(tapforge::write_file_atomic(dir.file("android.960.540.dict.1.yaml"), "a: [1, 2]\n"));
  E2eHealth h;
  h.dicts_parse = h.no_sync_left = true;
  h.bad_files = std::vector<std::string>{"*.dict.?.yaml.bad"};
  E2eHealthFacts facts{{}, dir.path(), tmp, nullptr};
  auto unmet = judge_health(h, facts);
  std::sort(unmet.begin(), unmet.end());
  ASSERT_EQ(unmet.size(), 3u);
  EXPECT_EQ(unmet[0].rfind("dictionary android.960.540.dict.0.yaml does not parse", 0), 0u) << unmet[0];
  EXPECT_EQ(unmet[1], "file set aside as bad: tmp/kelvane.status.0.yaml.bad.1");
  EXPECT_EQ(unmet[2], "sync request left at the end: kelvane.独立同步文件.1.txt");
}

}  // namespace
}  // namespace kelvane::sim
