#include "settings.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backend.h"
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
                   "figdirs: [a, b]\nframe_max_age: 0.5\ntouch_method: sendevent\n"
                   "live_frame_seconds: 0\nwda_timeout: 60\nwda_mjpeg_port: 9200\n", &err)) << err;
  EXPECT_EQ(Settings::mynode, 1);
  EXPECT_EQ(Settings::totalnode, 2);
  EXPECT_EQ(Settings::link(), "Android:///127.0.0.1:5557");
  EXPECT_EQ(Settings::logfile, "result.1.txt");
  EXPECT_EQ(Settings::MuMu_Instance[1], "1");
  EXPECT_EQ(Settings::figdirs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Settings::frame_max_age, 0.5);
  EXPECT_EQ(Settings::touch_method, "sendevent");
  EXPECT_EQ(Settings::live_frame_seconds, 0);
  EXPECT_EQ(Settings::wda_timeout, 60);
  EXPECT_EQ(Settings::wda_mjpeg_port, 9200);
  struct stat st {};
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Two configurations never share their default tmpdir; one file reached by
// two spellings of its path keeps one.
TEST_F(SettingsTest, DefaultTmpdirIsPerConfigurationFile) {
  const std::string a = dir_.file("a/run.yaml"), b = dir_.file("b/run.yaml");
  EXPECT_NE(default_tmpdir(a), default_tmpdir(b));
  EXPECT_NE(default_tmpdir(a), default_tmpdir());
  EXPECT_EQ(default_tmpdir(a), default_tmpdir(dir_.file("a/../a/./run.yaml")));
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_.path());
  EXPECT_EQ(default_tmpdir("a/run.yaml"), default_tmpdir(a));
  std::filesystem::current_path(here);
  EXPECT_EQ(std::filesystem::path(default_tmpdir(a)).filename().string().rfind("kelvane-" + std::to_string(getuid()) + "-", 0), 0u);
}

// A link no backend takes is refused when the file is read, with the schemes
// known and a hint for a wrong case; a program with no backend checks none.
TEST_F(SettingsTest, LinkOfAnUnknownSchemeIsRefused) {
  std::string err;
  ASSERT_TRUE(Load("LINK_dict: {0: 'adb://127.0.0.1:5555'}\n", &err)) << err;
  for (const char* scheme : {"Android", "Sim"}) register_backend(scheme, [](const std::string&, std::string*) {
      return std::unique_ptr<Backend>();
    });
  struct Case {
    const char* link;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"android:///127.0.0.1:5555", {"LINK_dict", "node 0", "android://", "Android://, Sim://", "did you mean Android://"}},
      {"adb://127.0.0.1:5555", {"LINK_dict", "adb://", "the schemes known: Android://, Sim://"}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Load(std::string("LINK_dict: {0: '") + c.link + "'}\n", &err)) << c.link;
    for (const auto& s : c.said) EXPECT_NE(err.find(s), std::string::npos) << c.link << ": " << err;
  }
  EXPECT_EQ(err.find("did you mean"), std::string::npos) << err;
  EXPECT_TRUE(Load("LINK_dict: {0: 'Android:///127.0.0.1:5555', 1: 'Sim:///a'}\n", &err)) << err;
  unregister_backend("Android");
  unregister_backend("Sim");
}

TEST_F(SettingsTest, EmptyNameGivesOneNodeOnTheDefaultLink) {
  ASSERT_TRUE(Settings::Config(""));
  EXPECT_EQ(Settings::totalnode, 1);
  EXPECT_EQ(Settings::link(), "Android:///127.0.0.1:5555");
  EXPECT_EQ(Settings::tmpdir, default_tmpdir());
  EXPECT_EQ(Settings::frame_max_age, kDefaultFrameMaxAge);
  EXPECT_EQ(Settings::live_frame_seconds, kDefaultLiveFrameSeconds);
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

// Each mistake is refused with a message naming the file and what is wrong,
// and nothing of the file is applied: the settings stay those of the last
// good configuration and the tmpdir it names is never made.
TEST_F(SettingsTest, RefusesMistakesAndAppliesNothingOfThem) {
  unsetenv("ANDROID_ADB_SERVER_PORT");
  std::string err;
  const std::string good_tmp = dir_.file("good");
  ASSERT_TRUE(Load("LINK_dict: {0: 'Sim:///first'}\nprefix: first\ntmpdir: " + good_tmp + "\n", &err)) << err;
  const std::string never = dir_.file("never");
  const std::string tail = "tmpdir: " + never + "\n";
  struct Case { std::string yaml; const char* says; };
  const Case cases[] = {
      {"", "is empty"},
      {"# all commented out\n", "is empty"},
      {"LINK_dict: {0: 'Sim:///a'}\nLINK_dict: {1: 'Sim:///b'}\n" + tail, "\"LINK_dict\" is given twice"},
      {"LINK_dict: {0: 'Sim:///a', '0': 'Sim:///b'}\n" + tail, "is given twice"},
      {"mynode: 4294967296\n" + tail, "mynode must be a node number"},
      {"mynode: -1\n" + tail, "mynode must be a node number"},
      {"LINK_dict: {99999999999999999999: 'Sim:///a'}\n" + tail, "is not a node number"},
      {"LINK_dict: {'99999999999999999999': 'Sim:///a'}\n" + tail, "is not a node number"},
      {"prefix: ../up\n" + tail, "prefix must be a plain name"},
      {"prefix: a/b\n" + tail, "prefix must be a plain name"},
      {"prefix: 'a\\b'\n" + tail, "prefix must be a plain name"},
      {"LINK_dict: {0: '127.0.0.1:5555'}\n" + tail, "not of the form SCHEME://"},
      {"LINK_dict: {0: 'Android:///a b'}\n" + tail, "bad ADB link"},
      {"LINK_dict: {0: 'Android://:5037/x'}\n" + tail, "bad ADB link"},
      // Two spellings of one device.
      {"LINK_dict: {0: 'Android:///127.0.0.1:5555', 1: 'Android://127.0.0.1:5037/127.0.0.1:5555'}\n" + tail,
       "name the same device"},
      {"LINK_dict: {0: 'Android:///127.0.0.1:5555', 1: 'Android://localhost:5038/LOCALHOST:5555'}\n" + tail,
       "name the same device"},
      {"LINK_dict: {0: 'Android:///emulator-5554', 1: 'Android://localhost:5037/emulator-5554'}\n" + tail,
       "name the same device"},
      {"LINK_dict: {0: 'iOS:///http://127.0.0.1:8100', 1: 'iOS:///http://localhost:8100/'}\n" + tail,
       "name the same device"},
      {"LINK_dict: {0: 'iOS:///127.0.0.1:8100'}\n" + tail, "bad iOS link"},
      {"wda_timeout: 0.5\n" + tail, "wda_timeout must be a number of seconds"},
      {"wda_timeout: .nan\n" + tail, "wda_timeout must be a number of seconds"},
      {"wda_mjpeg_port: 70000\n" + tail, "wda_mjpeg_port must be a port number"},
      {testing::AliasBomb(7) + tail, "expands past"},
      {"log_max_bytes: -1\n" + tail, "log_max_bytes must be a whole number"},
      {"log_max_bytes: 1MB\n" + tail, "log_max_bytes must be a whole number"},
      {"log_keep: 0\n" + tail, "log_keep must be a number"},
      {"notify: \"notify-send kelvane\"\n" + tail, "notify must be a list of words"},
      {"notify: []\n" + tail, "notify must be a list of words"},
      {"notify: [notify-send, 3]\n" + tail, "notify must be a list of words"},
      {"notify_timeout: 0\n" + tail, "notify_timeout must be a number of seconds"},
      {"notify_stuck: soon\n" + tail, "notify_stuck must be a number of seconds"},
      {"frame_max_age: -1\n" + tail, "frame_max_age must be a number of seconds"},
      {"frame_max_age: 61\n" + tail, "frame_max_age must be a number of seconds"},
      {"frame_max_age: soon\n" + tail, "frame_max_age must be a number of seconds"},
      // NaN passes every comparison, an infinity every lower bound.
      {"notify_timeout: .nan\n" + tail, "notify_timeout must be a number of seconds"},
      {"notify_stuck: .nan\n" + tail, "notify_stuck must be a number of seconds"},
      {"notify_stuck: .inf\n" + tail, "notify_stuck must be a number of seconds"},
      {"frame_max_age: .NaN\n" + tail, "frame_max_age must be a number of seconds"},
      {"log_max_bytes: .inf\n" + tail, "log_max_bytes must be a whole number"},
      {"debug_max_bytes: .nan\n" + tail, "debug_max_bytes must be a whole number"},
      {"debug_keep: -1\n" + tail, "debug_keep must be a whole number"},
      {"debug_keep: 2.5\n" + tail, "debug_keep must be a whole number"},
      {"debug_max_bytes: 1MB\n" + tail, "debug_max_bytes must be a whole number"},
      {"debug_dir: ''\n" + tail, "debug_dir must name a folder"},
      {"touch_method: adb\n" + tail, "touch_method must be one of auto, stream, sendevent, input"},
      {"touch_method: [stream]\n" + tail, "touch_method must be one of auto, stream, sendevent, input"},
      {"live_frame_seconds: 1\n" + tail, "live_frame_seconds must be 0"},
      {"live_frame_seconds: -3\n" + tail, "live_frame_seconds must be 0"},
      {"live_frame_seconds: .nan\n" + tail, "live_frame_seconds must be 0"},
      {"live_frame_seconds: often\n" + tail, "live_frame_seconds must be 0"},
  };
  const std::string file = dir_.file("config.yaml");
  for (const auto& c : cases) {
    EXPECT_FALSE(Load(c.yaml, &err)) << c.yaml;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.yaml << " said: " << err;
    EXPECT_NE(err.find(file), std::string::npos) << err;
    EXPECT_EQ(Settings::prefix, "first");
    EXPECT_EQ(Settings::LINK_dict, (std::map<int, std::string>{{0, "Sim:///first"}}));
    EXPECT_EQ(Settings::tmpdir, good_tmp);
  }
  EXPECT_FALSE(file_exists(never));

  std::string folder = dir_.file("x.yaml");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  EXPECT_FALSE(Settings::Config(folder, &err));
  EXPECT_NE(err.find(folder + ": is a folder"), std::string::npos) << err;

  // The debug folder's settings, and their defaults back with the next file.
  ASSERT_TRUE(Load("debug_dir: frames\ndebug_keep: 0\ndebug_max_bytes: 1000\ntmpdir: " + good_tmp + "\n", &err)) << err;
  EXPECT_EQ(Settings::debug_dir, "frames");
  EXPECT_EQ(Settings::debug_keep, 0);
  EXPECT_EQ(Settings::debug_max_bytes, 1000);
  ASSERT_TRUE(Load("tmpdir: " + good_tmp + "\n", &err)) << err;
  EXPECT_EQ(Settings::debug_dir, "debug");
  EXPECT_EQ(Settings::debug_keep, kDefaultDebugKeep);

  // Different devices still pass: another server's serial, another port.
  EXPECT_TRUE(Load("LINK_dict: {0: 'Android:///emulator-5554', 1: 'Android://10.0.0.2:5037/emulator-5554',"
                   " 2: 'Android:///127.0.0.1:5557'}\ntmpdir: " + good_tmp + "\n", &err)) << err;
}

// A folder others can open may be a shared one (the system's temp folder):
// it is refused and its mode stays as it was. Only a folder made here is set.
TEST_F(SettingsTest, SharedTmpdirIsRefusedAndLeftAsItIs) {
  const std::string shared = dir_.file("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  std::string err;
  EXPECT_FALSE(Load("tmpdir: " + shared + "\n", &err));
  EXPECT_NE(err.find("can be opened by other users"), std::string::npos) << err;
  struct stat st {};
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_TRUE(Settings::tmpdir.empty());

  ASSERT_EQ(chmod(shared.c_str(), 0750), 0);  // group may look in: still refused
  EXPECT_FALSE(Load("tmpdir: " + shared + "\n", &err));
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  ASSERT_EQ(chmod(shared.c_str(), 0700), 0);
  EXPECT_TRUE(Load("tmpdir: " + shared + "\n", &err)) << err;
}

// The task manager reads the configuration and warns; the node processes it
// starts read it again and stay quiet about what it already said.
TEST_F(SettingsTest, UnknownKeyIsWarnedOncePerRun) {
  testing::LogCapture log;
  const std::string yaml = "tmpdir: " + dir_.file("t") + "\nfuture_key: 1\n";
  std::string err;
  ASSERT_TRUE(Load(yaml, &err)) << err;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(Settings::Config(dir_.file("config.yaml")) ? 0 : 1);  // a node of this manager
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text = log.text();
  size_t first = text.find("future_key");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("future_key", first + 1), std::string::npos) << text;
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

// A near miss of a known key is named; a key of another version is only ignored.
// figdirs given as one text is taken as a list of that one folder.
TEST_F(SettingsTest, UnknownKeyNamesTheKnownKeyItIsNear) {
  struct Case {
    const char* key;
    const char* hint;  // nullptr: none
  };
  const std::vector<Case> cases = {{"figdir", "figdirs"},     {"LINK_dic", "LINK_dict"}, {"Tmpdir", "tmpdir"},
                                   {"debugkeep", "debug_keep"}, {"future_key", nullptr},   {"zz", nullptr}};
  for (const auto& c : cases) {
    testing::LogCapture log;
    std::string err;
    ASSERT_TRUE(Load("tmpdir: " + dir_.file("t") + "\n" + c.key + ": 1\n", &err)) << err;
    const std::string text = log.text();
    EXPECT_NE(text.find(std::string("未知的配置项 ") + c.key + " (ignored"), std::string::npos) << text;
    if (c.hint) EXPECT_NE(text.find(std::string("did you mean ") + c.hint + "?"), std::string::npos) << text;
    else EXPECT_EQ(text.find("did you mean"), std::string::npos) << text;
  }
  std::string err;
  ASSERT_TRUE(Load("tmpdir: " + dir_.file("t") + "\nfigdirs: /my/images\n", &err)) << err;
  EXPECT_EQ(Settings::figdirs, (std::vector<std::string>{"/my/images"}));
}

// Under WSL a MuMudir given as a Windows path is the /mnt/<drive>/... folder.
TEST(WslPath, WindowsPathsBecomeMountPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(C:\Program Files\Netease\MuMu\nx_main)", "/mnt/c/Program Files/Netease/MuMu/nx_main"},
      {R"(D:\MuMu\)", "/mnt/d/MuMu"},
      {"e:/emu/shell", "/mnt/e/emu/shell"},
      {"C:", "/mnt/c"},
      {"/mnt/c/MuMu", std::nullopt},
      {"MuMu", std::nullopt},
      {"CC:/x", std::nullopt},
      {"C:relative", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(wsl_path(in), out) << in;
}

}  // namespace
}  // namespace tapforge
