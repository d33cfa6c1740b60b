#include "settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files.h"
#include "test_support.h"

namespace tapforge {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { Settings::Reset(); }
  bool Load(const std::string& yaml, std::string* err) {
    std::string f = dir_.file("config.yaml");
    touchfile(f, yaml);
    return Settings::Config(f, err);
  }
  testing::TempDir dir_;
};

TEST_F(SettingsTest, ReadsNodesLinksAndPrivateTmpdir) {
  std::string err;
  std::string tmp = dir_.file("tmp");
  ASSERT_TRUE(Load("mynode: 1\nLINK_dict: {0: 'Android:///127.0.0.1:5555', 1: 'Android:///127.0.0.1:5557'}\n"
                   "logfile: {0: result.0.txt, 1: result.1.txt}\nprefix: kelvane\nMuINFO1: note\n"
                   "MuMudir: 'C:\\MuMu'\nMuMu_Instance: {0: '0', 1: '1'}\ntmpdir: " + tmp + "\n"
                   "figdirs: [a, b]\n", &err)) << err;
  EXPECT_EQ(Settings::mynode, 1);
  EXPECT_EQ(Settings::totalnode, 2);
  EXPECT_EQ(Settings::link(), "Android:///127.0.0.1:5557");
  EXPECT_EQ(Settings::logfile, "result.1.txt");
  EXPECT_EQ(Settings::MuMu_Instance[1], "1");
  EXPECT_EQ(Settings::figdirs, (std::vector<std::string>{"a", "b"}));
  struct stat st {};
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsTest, EmptyNameGivesOneNodeOnTheDefaultLink) {
  ASSERT_TRUE(Settings::Config(""));
  EXPECT_EQ(Settings::totalnode, 1);
  EXPECT_EQ(Settings::link(), "Android:///127.0.0.1:5555");
  EXPECT_EQ(Settings::tmpdir, default_tmpdir());
}

TEST_F(SettingsTest, RefusesBadConfigurationsWithAClearReason) {
  struct Case { const char* yaml; const char* says; };
  const Case cases[] = {
      {"LINK_dict: {0: 'Sim:///a', 1: 'Sim:///a'}\n", "same device"},
      {"LINK_dict: {0: 'Sim:///a', 2: 'Sim:///b'}\n", "0 to 1"},
      {"LINK_dict: [a, b]\n", "LINK_dict must be a mapping"},
      {"mynode: first\n", "mynode"},
      {"mynode: 3\n", "mynode 3"},
      {"prefix: [1]\n", "prefix must be a text"},
      {"a: [1, 2\n", "line"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(Load(c.yaml, &err)) << c.yaml;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.yaml << " said: " << err;
  }
}

TEST_F(SettingsTest, UnknownKeyIsOnlyAWarning) {
  std::string err;
  EXPECT_TRUE(Load("tmpdir: " + dir_.file("t") + "\nfuture_key: 1\n", &err)) << err;
}

TEST_F(SettingsTest, RefusesASymlinkedTmpdir) {
  std::string real = dir_.file("real");
  std::string link = dir_.file("link");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  std::string err;
  EXPECT_FALSE(Load("tmpdir: " + link + "\n", &err));
  EXPECT_NE(err.find("symlink"), std::string::npos) << err;
}

}  // namespace
}  // namespace tapforge
