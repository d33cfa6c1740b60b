#include "launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "clock.h"
#include "files.h"
#include "log.h"
#include "test_support.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using tapforge::RunEnd;
using tapforge::Value;

double at(const char* local) { return *tapforge::parse_local_time(local); }

TEST(ConfigWord, LastYamlWordWinsAndTxtNeverDoes) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> config;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"tiyanfu"}, std::nullopt},
      {{"a.yaml"}, "a.yaml"},
      {{"a.yaml", "wzyd", "b.yml"}, "b.yml"},
      {{"b.yml", "a.yaml"}, "a.yaml"},
      {{"a.yaml", "b.yaml.txt"}, "a.yaml"},
      {{"c.yml.txt"}, std::nullopt},
      {{"config.yaml.bak"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    EXPECT_EQ(config_word(c.words), c.config) << shown;
  }
}

TEST(BuildAge, OldBuildsAreRefusedUnknownOnesNever) {
  struct Case {
    const char* stamp;
    const char* today;
    bool recent;
  };
  const std::vector<Case> cases = {
      {"2025-10-31 15:37:16", "2026-12-15 10:00:00", false},
      {"2026-11-16 10:00:00", "2026-12-15 10:00:00", true},   // 29 days
      {"2026-11-15 10:00:00", "2026-12-15 10:00:00", true},   // exactly 30 days
      {"2026-11-14 10:00:00", "2026-12-15 10:00:00", false},  // 31 days
      {"2026-12-20 10:00:00", "2026-12-15 10:00:00", true},   // built "later" than today
      {"Unknow", "2026-12-15 10:00:00", true},
      {"", "2026-12-15 10:00:00", true},
  };
  for (const auto& c : cases) EXPECT_EQ(build_is_recent(c.stamp, 30, at(c.today)), c.recent) << c.stamp;
  // This very build is never too old for itself.
  EXPECT_TRUE(版本号(true));
  EXPECT_TRUE(版本号() == "Unknow" || tapforge::parse_local_time(版本号())) << 版本号();
}

TEST(Banner, TwelveLinesAfterTwoBreaks) {
  const std::string text = banner_text("Unknow", "/opt/kelvane/bin/kelvane");
  ASSERT_EQ(text.substr(0, 2), "\n\n");
  std::vector<std::string> lines;
  size_t start = 2;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "every line ends with a break";
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], std::string(20, '>'));
  EXPECT_NE(lines[3].find(ProjectLinks::discussion), std::string::npos);
  EXPECT_NE(lines[5].find(ProjectLinks::game_user_agreement), std::string::npos);
  EXPECT_NE(lines[6].find(ProjectLinks::home_page), std::string::npos);
  EXPECT_NE(lines[7].find(ProjectLinks::tutorial), std::string::npos);
  EXPECT_EQ(lines[8], "Build time: Unknow");
  EXPECT_NE(lines[9].find(std::to_string(__cplusplus)), std::string::npos) << lines[9];
  EXPECT_EQ(lines[10], "Executable: /opt/kelvane/bin/kelvane");
  EXPECT_EQ(lines[11], std::string(20, '<'));
}

// A start in a private working folder, on a manual clock, with the log in a file.
class StartTest : public ::testing::Test {
 protected:
  StartTest() {
    old_cwd_ = fs::current_path();
    fs::current_path(work_.path());
    tapforge::set_log_console(false);
    tapforge::set_log_file(work_.file("log.txt"));
    env_.last_modified = "2026-12-14 08:00:00";
    env_.today = at("2026-12-15 10:00:00");
    env_.mumu_dirs = {work_.file("D"), work_.file("C")};
    env_.check_requirements = [this](const std::string& link) {
      checked_ = link;
      return device_up_;
    };
    env_.run = [this](const std::string& config) {
      runs_.push_back(config);
      return run_end_;
    };
  }
  ~StartTest() override {
    tapforge::set_log_file("");
    tapforge::set_log_console(true);
    fs::current_path(old_cwd_);
  }
  std::string log() {
    std::string s;
    tapforge::read_whole_file(work_.file("log.txt"), &s);
    return s;
  }
  bool logged(const std::string& text) { return log().find(text) != std::string::npos; }

  tapforge::testing::TempDir work_;
  tapforge::testing::ManualClockScope clock_;
  fs::path old_cwd_;
  StartEnvironment env_;
  bool device_up_ = true;
  RunEnd run_end_ = RunEnd::normal;
  std::string checked_;
  std::vector<std::string> runs_;
};

TEST_F(StartTest, ExampleConfigKeysInOrder) {
  Value c = example_config(env_.mumu_dirs);
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.as_map()) keys.push_back(k.as_text());
  EXPECT_EQ(keys, (std::vector<std::string>{"mynode", "LINK_dict", "logfile", "prefix", "figdirs", "MuINFO1",
                                            "MuINFO2", "MuINFO3", "MuMudir", "MuMu_Instance"}));
  // Node numbers are integers; the MuMu instance is a text.
  ASSERT_TRUE(tapforge::save_yaml(c, "x.yaml"));
  auto back = tapforge::read_yaml_file("x.yaml", nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  EXPECT_EQ((*back)["LINK_dict"][Value(0)], Value("Android:///127.0.0.1:5555"));
  EXPECT_EQ((*back)["MuMu_Instance"][Value(0)], Value("0"));
  EXPECT_EQ((*back)["MuINFO2"].as_text().back(), ' ');
}

// The log tells the user to edit the example: a second run without a
// configuration keeps the edited file and says where it is.
TEST_F(StartTest, EditedExampleIsNeverWrittenOver) {
  tapforge::write_file_atomic("config.example.yaml", "LINK_dict: {0: \"Android:///127.0.0.1:7555\"}\n");
  device_up_ = false;
  start({}, env_);
  std::string text;
  ASSERT_TRUE(tapforge::read_whole_file("config.example.yaml", &text));
  EXPECT_EQ(text, "LINK_dict: {0: \"Android:///127.0.0.1:7555\"}\n");
  EXPECT_TRUE(logged("配置文件已存在, 不覆盖: " + std::filesystem::absolute("config.example.yaml").string())) << log();
  EXPECT_FALSE(logged("生成配置文件")) << log();
}

TEST_F(StartTest, MuMuFolderPrefersDrive_D) {
  const std::string hint = "此处填写MuMuManager.exe所在的文件夹, 例如 " + work_.file("C");
  EXPECT_EQ(example_config(env_.mumu_dirs)["MuMudir"].as_text(), hint);
  fs::create_directory(work_.file("C"));
  EXPECT_EQ(example_config(env_.mumu_dirs)["MuMudir"].as_text(), work_.file("C"));
  tapforge::touchfile(work_.file("D"), "a file, not a folder");
  EXPECT_EQ(example_config(env_.mumu_dirs)["MuMudir"].as_text(), work_.file("C"));
  tapforge::removefile(work_.file("D"));
  fs::create_directory(work_.file("D"));
  EXPECT_EQ(example_config(env_.mumu_dirs)["MuMudir"].as_text(), work_.file("D"));
}

TEST_F(StartTest, EndingsAndExitStatuses) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    const char* stamp;
    bool config_exists, device_up;
    RunEnd end;
    int status;
    std::vector<std::string> runs;  // configuration names the task manager got
    const char* line;               // a line that must be shown
    bool waits;
  };
  const std::vector<Case> cases = {
      {"old build", {"my.yaml"}, "2025-10-31 15:37:16", true, true, RunEnd::normal, kExitTooOld, {},
       "软件版本 2025-10-31 15:37:16 过低, 请前往项目主页检查更新.", true},
      {"unknown build age runs", {"my.yaml"}, "Unknow", true, true, RunEnd::normal, kExitOk, {"my.yaml"},
       "Cleaning up and exiting.", true},
      {"named file missing", {"my.yaml"}, nullptr, false, true, RunEnd::normal, kExitNoConfig, {},
       "不存在my.yaml,请检查文件是否存在、文件名是否正确以及yaml.txt等错误拓展名", true},
      {"nothing named, no device", {}, nullptr, false, false, RunEnd::normal, kExitNoDevice, {},
       "采用配置文件运行: kelvane config.example.yaml", true},
      {"nothing named, device up", {"tiyanfu"}, nullptr, false, true, RunEnd::normal, kExitOk, {""},
       "生成配置文件: config.example.yaml", true},
      {"interrupted", {"my.yaml"}, nullptr, true, true, RunEnd::interrupted, kExitInterrupted, {"my.yaml"},
       "Caught KeyboardInterrupt, terminating processes.", true},
      {"run error", {"my.yaml"}, nullptr, true, true, RunEnd::failed, kExitRunFailed, {"my.yaml"},
       "Cleaning up and exiting.", false},
      {"no node reached its device", {"my.yaml"}, nullptr, true, true, RunEnd::no_device, kExitNoDevice,
       {"my.yaml"}, "连接不上任何设备, 运行结束", false},
  };
  for (const auto& c : cases) {
    tapforge::write_file_atomic(work_.file("log.txt"), "");
    tapforge::set_log_file(work_.file("log.txt"));  // the log reopens the fresh file
    tapforge::removefile("config.example.yaml");
    if (c.config_exists) tapforge::write_file_atomic("my.yaml", "LINK_dict: {0: \"Sim:///x\"}\n");
    else tapforge::removefile("my.yaml");
    runs_.clear();
    checked_.clear();
    device_up_ = c.device_up;
    run_end_ = c.end;
    StartEnvironment env = env_;
    if (c.stamp) env.last_modified = c.stamp;
    const double before = tapforge::now();

    EXPECT_EQ(start(c.words, env), c.status) << c.what;
    EXPECT_EQ(runs_, c.runs) << c.what;
    EXPECT_TRUE(logged(c.line)) << c.what << "\n" << log();
    EXPECT_EQ(logged("30s后程序自动退出"), c.waits) << c.what;
    EXPECT_EQ(logged("再按一次 Ctrl-C 立即退出"), c.end == RunEnd::interrupted && c.status == kExitInterrupted) << c.what;
    EXPECT_GE(tapforge::now() - before, c.waits ? 30 : 0) << c.what;
    const bool named = !c.words.empty() && c.words[0] == "my.yaml";
    EXPECT_EQ(tapforge::file_exists("config.example.yaml"), !named) << c.what;
    EXPECT_EQ(checked_, named ? "" : "Android:///127.0.0.1:5555") << c.what;
  }
}

TEST_F(StartTest, HelpAndVersionPrintAndTouchNothing) {
  struct Case {
    std::vector<std::string> words;
    const char* shows;
  };
  const std::vector<Case> cases = {{{"--help"}, "usage: kelvane [CONFIG.yaml]"},
                                   {{"-h", "my.yaml"}, "README.md"},
                                   {{"--version"}, "Build time: 2026-12-14 08:00:00"}};
  for (const auto& c : cases) {
    std::ostringstream out;
    StartEnvironment env = env_;
    env.console = &out;
    EXPECT_EQ(start(c.words, env), kExitOk) << c.shows;
    EXPECT_NE(out.str().find(c.shows), std::string::npos) << out.str();
    EXPECT_FALSE(tapforge::file_exists("config.example.yaml"));
    EXPECT_EQ(checked_, "");
    EXPECT_TRUE(runs_.empty());
    EXPECT_FALSE(logged("30s后程序自动退出"));
  }
}

TEST_F(StartTest, UnreachableDeviceShowsBannerThenHints) {
  device_up_ = false;
  tapforge::removefile("config.example.yaml");
  EXPECT_EQ(start({}, env_), kExitNoDevice);
  auto example = tapforge::read_yaml_file("config.example.yaml", nullptr);
  ASSERT_TRUE(example && example->is_map());  // written when there is none
  EXPECT_TRUE(example->contains("MuMu_Instance"));
  EXPECT_TRUE(example->contains("figdirs"));
  const std::string text = log();
  const size_t banner = text.find("Build time: 2026-12-14 08:00:00");
  const size_t hint = text.find("请确保设备已开机、ADB功能已开启、电脑能通过ADB连接到设备");
  ASSERT_NE(banner, std::string::npos) << text;
  ASSERT_NE(hint, std::string::npos) << text;
  EXPECT_LT(banner, hint);
  EXPECT_NE(text.find("若上述条件都满足,请参考手册教程修改: config.example.yaml"), std::string::npos);
}

}  // namespace
}  // namespace kelvane
