// guide and check against the simulated device: a complete image set made
// from the simulated game alone, then checked and used by a node; what check
// says of a wrong image and of a near duplicate; and bad input refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <streambuf>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "assets_test_support.h"
#include "assets_tool.h"
#include "e2e_case.h"
#include "e2e_run.h"
#include "files.h"
#include "image_book.h"
#include "log.h"
#include "program_files.h"
#include "settings.h"
#include "sim_backend.h"
#include "simulator.h"
#include "template.h"
#include "test_support.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using tapforge::Settings;

const std::string kShippedBook = std::string(KELVANE_SOURCE_DIR) + "/../assets/images.yaml";

// The user at the device: each time the guide waits for Enter, opens the
// screen it last asked for (or, when told to, another one), then presses
// Enter; asked "cut?", looks (at_cut) and answers (y unless told otherwise).
// Ends the input when the guide asked for nothing new.
class UserAtTheDevice : public std::streambuf {
 public:
  UserAtTheDevice(const std::ostringstream& said, sim::Simulator& sim) : said_(said), sim_(sim) {}

  std::map<std::string, std::string> open_instead;  // asked for -> opened
  std::map<std::string, std::string> answer;        // screen -> answer to "cut?"
  std::function<void(const std::string& screen)> at_cut;
  std::vector<std::string> asked;

 protected:
  int_type underflow() override {
    const std::string text = said_.str();
    const size_t screen_at = text.rfind("== "), cut_at = text.rfind("  cut? ");
    const size_t at = cut_at != std::string::npos && (screen_at == std::string::npos || cut_at > screen_at)
                          ? cut_at
                          : screen_at;
    if (at == std::string::npos || at == answered_at_) return traits_type::eof();
    answered_at_ = at;
    if (at == cut_at) {
      if (at_cut) at_cut(asked.back());
      auto it = answer.find(asked.back());
      line_ = (it == answer.end() ? "y" : it->second) + "\n";
    } else {
      const size_t end = text.find(" (", at);
      std::string screen = text.substr(at + 3, end - at - 3);
      asked.push_back(screen);
      auto it = open_instead.find(screen);
      EXPECT_TRUE(sim_.show_screen(it == open_instead.end() ? screen : it->second)) << screen;
      line_ = "\n";
    }
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_[0]);
  }

 private:
  const std::ostringstream& said_;
  sim::Simulator& sim_;
  size_t answered_at_ = std::string::npos;
  std::string line_;
};

using testing::ToolRun;

class GuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tapforge::set_log_console(false);
    sim::register_sim_backend();
    fs::create_directories(dir_.file("assets"));
    fs::create_directories(dir_.file("mine"));
    set_assets_dir(dir_.file("assets"));
    ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("assets/tplkelvanelog.png"), "placeholder"));
  }
  void TearDown() override {
    sim::forget_sim_devices();
    tapforge::clear_template_images();
    set_assets_dir("");
    Settings::Reset();
    tapforge::set_log_console(true);
  }

  ImageBook use_book(const std::string& text) {
    EXPECT_TRUE(tapforge::write_file_atomic(dir_.file("assets/images.yaml"), text));
    std::string error;
    auto book = parse_image_book(text, "images.yaml", &error);
    EXPECT_TRUE(book) << error;
    return book ? *book : ImageBook{};
  }

  // A game that shows every image of the book on its screen, at its box:
  // the login screen's start button leads to the lobby.
  std::string scenario_of(const ImageBook& book, const std::string& extra = "", cv::Size device = {960, 540},
                          const std::map<std::string, std::string>& screen_extra = {}) {
    std::string sizes, screens;
    for (const auto& r : book.images)
      if (!r.screen.empty()) sizes += fmt::format("    {}: [{}, {}]\n", r.name, r.box.first, r.box.second);
    for (const auto& s : book.screens) {
      screens += fmt::format("  \"{}\":\n", s.name);
      // An app that stands upright (the companion app) turns the display.
      for (const ImageRecord* r : book.of_screen(s.name))
        if (r->resolution.second > r->resolution.first) {
          screens += "    orientation: portrait\n";
          break;
        }
      screens += "    show:\n";
      for (const ImageRecord* r : book.of_screen(s.name))
        screens += fmt::format("      - {{image: {}, at: [{}, {}], resolution: [{}, {}]}}\n", r->name, r->at.first,
                               r->at.second, r->resolution.first, r->resolution.second);
      if (s.name == "登录") screens += "    touch: [{on: tpl1692947242096.png, go: 大厅, after: 3}]\n";
      if (auto it = screen_extra.find(s.name); it != screen_extra.end()) screens += "    " + it->second + "\n";
    }
    std::string path = dir_.file(fmt::format("game{}.yaml", ++scenarios_));
    EXPECT_TRUE(tapforge::write_file_atomic(
        path, fmt::format("device: {{resolution: [{}, {}]}}\n"
                          "apps: {{com.tencent.tmgp.sgame: {{start: {}, load: 2}}}}\n"
                          "templates:\n  sizes:\n{}{}screens:\n{}",
                          device.width, device.height, book.screen("登录") ? "登录" : book.screens.front().name, sizes, extra,
                          screens)));
    return path;
  }

  // A configuration on that game, images in mine/.
  std::string config_on(const std::string& scenario) {
    link_ = "Sim://" + scenario + "?device=d" + std::to_string(scenarios_);
    std::string path = dir_.file("config.yaml");
    EXPECT_TRUE(tapforge::write_file_atomic(
        path, fmt::format("LINK_dict: {{0: \"{}\"}}\nfigdirs: [\"{}\"]\ntmpdir: \"{}\"\n", link_,
                          dir_.file("mine"), dir_.file("tmp"))));
    return path;
  }
  sim::Simulator& device() {
    auto sim = sim::sim_device(link_, nullptr);
    EXPECT_TRUE(sim);
    return *sim;
  }

  ToolRun run(const std::vector<std::string>& words) { return testing::run_assets_tool(words); }
  ToolRun run_with(const std::vector<std::string>& words, std::istream& in) {
    return testing::run_assets_tool(words, in);
  }
  // guide with the user at the device answering each prompt.
  ToolRun guide(const std::vector<std::string>& words, std::map<std::string, std::string> open_instead = {},
                std::vector<std::string>* asked = nullptr, std::map<std::string, std::string> answer = {},
                std::function<void(const std::string&)> at_cut = nullptr) {
    std::ostringstream out, err;
    UserAtTheDevice user(out, device());
    user.open_instead = std::move(open_instead);
    user.answer = std::move(answer);
    user.at_cut = std::move(at_cut);
    std::istream in(&user);
    ToolRun r;
    r.status = assets_tool(words, in, out, err);
    r.out = out.str();
    r.err = err.str();
    if (asked) *asked = user.asked;
    return r;
  }

  // Fresh screenshots of the screens, each named after its screen.
  std::vector<std::string> shoot(const std::vector<std::string>& screens, cv::Size size = {}) {
    std::vector<std::string> files;
    fs::create_directories(dir_.file("shots"));
    for (const auto& name : screens) {
      EXPECT_TRUE(device().show_screen(name)) << name;
      auto shot = device().screenshot();
      EXPECT_TRUE(shot);
      if (!shot) continue;
      cv::Mat image = *shot;
      if (!size.empty()) cv::resize(*shot, image, size, 0, 0, cv::INTER_AREA);
      files.push_back(dir_.file("shots/" + name + ".png"));
      EXPECT_TRUE(cv::imwrite(files.back(), image));
    }
    return files;
  }

  std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.file(folder)))
      if (e.is_regular_file()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  tapforge::testing::ManualClockScope clock_;
  tapforge::testing::TempDir dir_;
  std::string link_;
  int scenarios_ = 0;
};

TEST_F(GuideTest, ACompleteSetFromTheSimulatedGameAlonePassesCheckAndLogsANodeIn) {
  std::string text;
  ASSERT_TRUE(tapforge::read_whole_file(kShippedBook, &text));
  const ImageBook book = use_book(text);
  const std::string config = config_on(scenario_of(book));

  // guide, screen by screen in the book's order, every image cut.
  std::vector<std::string> asked;
  ToolRun g = guide({"guide", config}, {}, &asked);
  ASSERT_EQ(g.status, 0) << g.err;
  ASSERT_EQ(asked.size(), book.screens.size());
  for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], book.screens[i].name);
  EXPECT_NE(g.out.find("; 0 still missing (0 left by you)\n"), std::string::npos) << g.out.substr(g.out.size() - 300);
  EXPECT_TRUE(fs::is_regular_file(dir_.file("mine/guide/preview/大厅.png")));
  ToolRun l = run({"list", config});
  EXPECT_NE(l.out.find(fmt::format("{} image files: {} present, 0 missing", book.images.size(), book.images.size())),
            std::string::npos)
      << l.out.substr(l.out.size() - 200);

  // Run again, it leaves every image alone and asks for nothing.
  ToolRun again = guide({"guide", config}, {}, &asked);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("press Enter"), std::string::npos);
  EXPECT_NE(again.out.find("0 image(s) cut on 0 screen(s)"), std::string::npos);

  // check on fresh screenshots of every screen: all found, nothing found falsely.
  std::vector<std::string> names;
  for (const auto& s : book.screens) names.push_back(s.name);
  std::vector<std::string> words = {"check"};
  for (const auto& f : shoot(names)) words.push_back(f);
  words.push_back(config);
  ToolRun c = run(words);
  EXPECT_EQ(c.status, 0) << c.out.substr(0, 3000) << c.err;
  EXPECT_NE(c.out.find(fmt::format("check: {0} screenshot(s), {0} pass, 0 fail\n", names.size())), std::string::npos)
      << c.out.substr(c.out.size() - 300);
  EXPECT_EQ(c.out.find("FALSELY FOUND"), std::string::npos) << c.out;

  // A node logs in and reaches the lobby with only those images: no generated
  // templates in figdirs, and nothing reported missing.
  std::string error;
  auto run_case = sim::parse_case_text(
      fmt::format("scenario: {}\nclock: {{mode: step, start: \"2026-12-15 10:00:00\"}}\nnodes: 1\n"
                  "config: {{figdirs: [\"{}\"]}}\ntimeout: 600\n"
                  "expect:\n  trace: {{0: [launcher, 登录, 大厅]}}\n  not_log: {{0: [\"缺少\", \"not found\"]}}\n",
                  dir_.file("game1.yaml"), dir_.file("mine")),
      "guided.yaml", dir_.path(), &error);
  ASSERT_TRUE(run_case) << error;
  sim::E2eRunOptions options;
  options.kelvane = KELVANE_PROGRAM;
  options.workdir = dir_.file("run");
  std::vector<std::string> unmet;
  EXPECT_TRUE(sim::run_case(*run_case, options, &unmet));
  for (const auto& u : unmet) ADD_FAILURE() << u;
}

// A small game of two screens: 登录 with A1 and A2, 大厅 with B1 and B2,
// where B2 is a near duplicate of A1 in its place (the same button in
// another colour, which the grey match cannot tell apart).
const char* kSmallBook =
    "screens: [{name: 登录, open: the login screen}, {name: 大厅, open: the lobby}]\n"
    "images:\n"
    "  tplkelvanelog.png: {entry: placeholder}\n"
    "  tpl1692947242096.png: {screen: 登录, at: [-0.004, 0.158], box: [120, 36], entry: A1}\n"
    "  tpl1000000000002.png: {screen: 登录, at: [0.3, -0.2], entry: A2}\n"
    "  tpl1000000000003.png: {screen: 大厅, at: [-0.3, 0.1], entry: B1}\n"
    "  tpl1000000000004.png: {screen: 大厅, at: [-0.004, 0.158], box: [120, 36], entry: B2}\n";
const char* kNearDuplicate = "  recolour: {tpl1000000000004.png: tpl1692947242096.png}\n";

TEST_F(GuideTest, CheckTellsAWrongImageAndANearDuplicate) {
  const ImageBook book = use_book(kSmallBook);
  const std::string config = config_on(scenario_of(book, kNearDuplicate));
  ToolRun g = guide({"guide", config});
  ASSERT_EQ(g.status, 0) << g.err;
  const auto shots = shoot({"登录", "大厅"});

  // The near duplicates are each found on the other's screen too.
  ToolRun c = run({"check", shots[0], shots[1], config});
  // Each screen's own images are all found, yet a false find fails the check
  // and names the file to delete or cut tighter.
  EXPECT_EQ(c.status, 1) << c.out << c.err;
  EXPECT_NE(c.out.find("check: 2 screenshot(s), 0 pass, 2 fail (登录, 大厅)\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("  FALSELY FOUND  tpl1000000000004.png"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(fmt::format("delete {} or cut it tighter: kelvane-assets guide {} --box tpl1000000000004.png "
                                   "X Y W H\n",
                                   dir_.file("mine/tpl1000000000004.png"), config)),
            std::string::npos)
      << c.out;
  EXPECT_NE(c.out.find("(an image of 大厅: B2)"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("登录: 2 of 2 found, 1 falsely found\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("大厅: 2 of 2 found, 1 falsely found\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("(an image of 登录: A1)"), std::string::npos) << c.out;

  // The login screen's images cut again while the device shows the lobby:
  // A2 (background there) is not found on the login screen, and check fails.
  ToolRun wrong = guide({"guide", "登录", config}, {{"登录", "大厅"}});
  ASSERT_EQ(wrong.status, 0) << wrong.err;
  c = run({"check", shots[0], config});
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_NE(c.out.find("  NOT FOUND  tpl1000000000002.png"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("check: 1 screenshot(s), 0 pass, 1 fail (登录)\n"), std::string::npos) << c.out;
  // --screen says what the screenshots show, whatever their names.
  fs::copy_file(shots[1], dir_.file("shots/any.png"));
  c = run({"check", dir_.file("shots/any.png"), "--screen", "大厅", config});
  EXPECT_EQ(c.status, 1) << c.out << c.err;
  EXPECT_NE(c.out.find("大厅: 2 of 2 found, "), std::string::npos) << c.out;  // the wrong cuts found there falsely
}

TEST_F(GuideTest, ResumesWhereItStoppedAndRedoesOneScreen) {
  const ImageBook book = use_book(kSmallBook);
  const std::string config = config_on(scenario_of(book));
  // Stopped at the second screen: the first is cut, the second is not.
  {
    std::istringstream enter_then_quit("\ny\nq\n");
    ASSERT_TRUE(device().show_screen("登录"));
    ToolRun r = run_with({"guide", config}, enter_then_quit);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stopped; run kelvane-assets guide " + config + " again"), std::string::npos) << r.out;
    // The hints name the configuration the user gave.
    EXPECT_NE(r.out.find("a box off its mark: kelvane-assets guide " + config + " --nudge FILE DX DY"),
              std::string::npos)
        << r.out;
  }
  EXPECT_TRUE(fs::exists(dir_.file("mine/tpl1692947242096.png")));
  EXPECT_FALSE(fs::exists(dir_.file("mine/tpl1000000000003.png")));
  const auto before = fs::last_write_time(dir_.file("mine/tpl1692947242096.png"));

  std::vector<std::string> asked;
  ToolRun r = guide({"guide", config}, {}, &asked);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(asked, std::vector<std::string>{"大厅"});
  EXPECT_NE(r.out.find("== 登录: all 2 image(s) present"), std::string::npos) << r.out;
  EXPECT_EQ(fs::last_write_time(dir_.file("mine/tpl1692947242096.png")), before);

  // Naming a screen cuts its images again, present or not.
  r = guide({"guide", "登录", config}, {}, &asked);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(asked, std::vector<std::string>{"登录"});
  EXPECT_NE(r.out.find("   1  cut      tpl1692947242096.png  416,404 120x36  A1"), std::string::npos) << r.out;
}

// Asked "cut?", the user has the boxes drawn on the shot already, nothing cut
// yet; a default box is cut only on a yes, and a numbered image is left out.
TEST_F(GuideTest, ShowsTheBoxesFirstAndCutsOnlyWhatTheUserSays) {
  const ImageBook book = use_book(kSmallBook);
  const std::string config = config_on(scenario_of(book));
  const std::string a1 = dir_.file("mine/tpl1692947242096.png"), a2 = dir_.file("mine/tpl1000000000002.png");
  int looked = 0;
  auto look = [&](const std::string& screen) {
    if (screen != "登录") return;
    ++looked;
    EXPECT_FALSE(fs::exists(a1));
    EXPECT_FALSE(fs::exists(a2));
    const cv::Mat preview = cv::imread(dir_.file("mine/guide/preview/登录.png"));
    ASSERT_FALSE(preview.empty());
    // A1's box (416,404 120x36) in yellow, A2's default box (738,63 60x30) in orange.
    EXPECT_EQ(preview.at<cv::Vec3b>(404, 476), cv::Vec3b(0, 220, 255));
    EXPECT_EQ(preview.at<cv::Vec3b>(63, 768), cv::Vec3b(0, 140, 255));
  };
  struct Case {
    std::string answer;
    bool a1_cut, a2_cut;
    int left;
  } cases[] = {
      {"", true, false, 1},    // Enter: the known box only; the default box is left missing
      {"y", true, true, 0},    // yes: the default box too
      {"1 y", false, true, 1}, // the first left missing, the default box cut
      {"1 2 y", false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("answer \"" + c.answer + "\"");
    fs::remove(a1);
    fs::remove(a2);
    ToolRun r = guide({"guide", "登录", config}, {}, nullptr, {{"登录", c.answer}}, look);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::exists(a1), c.a1_cut);
    EXPECT_EQ(fs::exists(a2), c.a2_cut);
    EXPECT_NE(r.out.find(fmt::format("({} left by you)", c.left)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   2  cut? y   tpl1000000000002.png  738,63 60x30 (default box)  A2"), std::string::npos)
        << r.out;
    if (!c.a2_cut) {
      EXPECT_NE(r.out.find("   2  skipped  tpl1000000000002.png"), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(looked, 4);

  // A wrong answer is asked again; the end of input stops without cutting.
  fs::remove(a1);
  fs::remove(a2);
  ASSERT_TRUE(device().show_screen("登录"));
  std::istringstream typo("\n7\n");
  ToolRun r = run_with({"guide", "登录", config}, typo);
  EXPECT_NE(r.err.find("\"7\" is not y, s, q or a number of the list (1 to 2)"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("stopped; run"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(a1));
  EXPECT_FALSE(fs::exists(a2));
}

// A screen that lasts seconds: with --wait the user presses Enter before it
// comes, and the guide shoots it once the device shows it (on the toolkit
// clock); one that does not come in time is not cut.
TEST_F(GuideTest, WaitShootsTheNextScreenOnceItShows) {
  const ImageBook book = use_book(kSmallBook);
  const std::string config = config_on(scenario_of(
      book, "", {960, 540}, {{"登录", "after: {seconds: 4, go: 大厅}"}, {"大厅", "after: {seconds: 10, go: 登录}"}}));
  const double start = tapforge::now();
  // At the prompt the device still shows the login screen; the lobby comes 4 s later.
  ToolRun r = guide({"guide", "大厅", "--wait", "30", config}, {{"大厅", "登录"}});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("press Enter, then bring up the lobby"), std::string::npos) << r.out;
  EXPECT_GE(tapforge::now() - start, 4.0);
  EXPECT_LT(tapforge::now() - start, 6.0);
  EXPECT_TRUE(fs::exists(dir_.file("mine/tpl1000000000003.png")));
  ToolRun c = run({"check", shoot({"大厅"})[0], config});
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_NE(c.out.find("大厅: 2 of 2 found, 0 falsely found"), std::string::npos) << c.out;

  // The lobby stays 10 s before the login screen: a wait of 5 s ends first.
  fs::remove(dir_.file("mine/tpl1692947242096.png"));
  r = guide({"guide", "登录", "--wait", "5", config}, {{"登录", "大厅"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no new screen showed on node 0's device within 5 s"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("run kelvane-assets guide " + config + " --wait 5 登录 again"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_.file("mine/tpl1692947242096.png")));
}

TEST_F(GuideTest, NudgeAndBoxMoveAnImageAndCutItAgain) {
  const ImageBook book = use_book(kSmallBook);
  const std::string config = config_on(scenario_of(book));
  ASSERT_EQ(guide({"guide", config}).status, 0);
  const std::string file = dir_.file("mine/tpl1000000000002.png");
  const cv::Mat first = cv::imread(file);

  ToolRun r = run({"guide", config, "--nudge", "tpl1000000000002.png", "4", "-2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 60x30 around (768, 78), moved by (4, -2); moves add up, kept beside the images.
  EXPECT_NE(r.out.find("box moved to 742,61 60x30"), std::string::npos) << r.out;
  r = run({"guide", config, "--nudge", "tpl1000000000002.png", "4", "0"});
  EXPECT_NE(r.out.find("box moved to 746,61 60x30"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir_.file("mine/guide-boxes.yaml")));
  const cv::Mat moved = cv::imread(file);
  ASSERT_EQ(moved.size(), first.size());
  EXPECT_GT(cv::norm(first, moved, cv::NORM_L1), 0);

  r = run({"guide", config, "--box", "tpl1000000000002.png", "700", "40", "100", "60"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cv::imread(file).size(), cv::Size(100, 60));
  // cut without a box takes the moved one.
  ASSERT_TRUE(device().show_screen("登录"));
  r = run({"cut", "tpl1000000000002.png", config});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cv::imread(file).size(), cv::Size(100, 60));
}

// An upright app's image low on its screen sits further from the centre than
// half the width: its moved box is kept and read back as it was written.
TEST_F(GuideTest, NudgeMovesAnImageLowOnAnUprightScreen) {
  const ImageBook book = use_book(
      "screens: [{name: 营地, open: the companion app}]\n"
      "images:\n"
      "  tplkelvanelog.png: {entry: placeholder}\n"
      "  tpl1000000000005.png: {screen: 营地, at: [0.1, 0.7], resolution: [540, 960], box: [60, 40], entry: U}\n");
  const std::string config = config_on(scenario_of(book));
  ASSERT_EQ(guide({"guide", config}).status, 0);
  // 60x40 around (324, 858) on the 540x960 screenshot; each nudge reads the
  // boxes the one before wrote.
  ToolRun r = run({"guide", config, "--nudge", "tpl1000000000005.png", "0", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("box moved to 294,842 60x40"), std::string::npos) << r.out;
  r = run({"guide", config, "--nudge", "tpl1000000000005.png", "0", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("box moved to 294,846 60x40"), std::string::npos) << r.out;
  r = run({"guide", config, "--box", "tpl1000000000005.png", "290", "900", "50", "50"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cv::imread(dir_.file("mine/tpl1000000000005.png")).size(), cv::Size(50, 50));
}

TEST_F(GuideTest, BadInputGetsAClearMessageAndNothingIsWritten) {
  const ImageBook book = use_book(kSmallBook);
  const std::string config = config_on(scenario_of(book));
  ASSERT_EQ(guide({"guide", config}).status, 0);
  const auto shots = shoot({"登录"});
  // A 1280x720 screenshot is matched at each image's size, with a note.
  const auto wide = shoot({"登录"}, {1280, 720});
  ToolRun r = run({"check", wide[0], config});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("note: the screenshot is 1280x720"), std::string::npos) << r.out;

  cv::Mat square(800, 800, CV_8UC3, cv::Scalar(40, 40, 40));
  ASSERT_TRUE(cv::imwrite(dir_.file("shots/大厅.png"), square));
  fs::copy_file(shots[0], dir_.file("shots/some.png"));
  fs::create_directories(dir_.file("shots/lying"));
  const std::string lying = tapforge::testing::LyingPng(60000, 60000);
  ASSERT_EQ(lying.size(), 69u);
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("shots/lying/登录.png"), lying));
  const auto before = files_in("mine");
  std::vector<std::string> contents;
  for (const auto& f : before) {
    std::string text;
    tapforge::read_whole_file(f, &text);
    contents.push_back(text);
  }
  struct Case {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"check", dir_.file("shots/大厅.png")}, "is 800x800, not a 16:9 landscape screen"},
      {{"check", dir_.file("shots/x.png")}, "shots/x.png: no such file"},
      {{"check", dir_.file("shots/some.png")}, "cannot tell which screen it shows"},
      {{"check", dir_.file("shots/大厅.png"), dir_.file("shots/gone/登录.png")}, "shots/gone/登录.png: no such file"},
      {{"check", dir_.file("shots/lying/登录.png")}, "登录.png: a PNG of 60000x60000, larger than 8192x8192"},
      {{"check", shots[0], "--screen", "nowhere"}, "nowhere is not a screen of the list"},
      {{"guide", "nowhere"}, "nowhere is not a screen of the list"},
      {{"guide", "--nudge", "tpl1999999999999.png", "1", "1"}, "tpl1999999999999.png is not an image of the list"},
      {{"guide", "--box", "../tpl1000000000002.png", "0", "0", "10", "10"}, "is not an image of the list"},
      {{"guide", "--box", "tpl1000000000002.png", "950", "0", "40", "20"}, "leaves the 960x540 screenshot"},
      {{"guide", "--nudge", "tpl1000000000002.png", "0", "-100"}, "leaves the 960x540 screenshot"},
      {{"guide", "--nudge", "tpl1000000000002.png", "a", "1"}, "DX and DY whole numbers"},
      {{"cut", "tpl1999999999999.png"}, "has no box in the list: give X Y W H"},
      {{"cut", "tpl1000000000002.png", "1", "2"}, "four whole numbers X Y W H"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    if (words[0] == "cut") {
      words.push_back(config);
    } else {
      words.insert(words.begin() + 1, config);
    }
    ToolRun r = run(words);
    SCOPED_TRACE(words[0] + " " + words[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err << r.out;
  }
  EXPECT_EQ(files_in("mine"), before);
  for (size_t i = 0; i < before.size(); ++i) {
    std::string text;
    tapforge::read_whole_file(before[i], &text);
    EXPECT_EQ(text, contents[i]) << before[i];
  }

  // The screenshot guide kept, replaced by one that lies about its size:
  // refused from its header, nothing cut.
  ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("mine/guide/shots/登录.png"), lying));
  r = run({"guide", config, "--nudge", "tpl1000000000002.png", "1", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("60000x60000, larger than 8192x8192: not decoded: run kelvane-assets guide " + config +
                       " 登录 again"),
            std::string::npos)
      << r.err;

  // A device that is not 16:9: guide says so and cuts nothing.
  const std::string tall = config_on(scenario_of(book, "", {540, 960}));
  fs::remove_all(dir_.file("mine"));
  fs::create_directories(dir_.file("mine"));
  r = guide({"guide", tall});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the screenshot is 540x960, not a 16:9 landscape screen"), std::string::npos) << r.err;
  EXPECT_TRUE(files_in("mine").empty());
}

}  // namespace
}  // namespace kelvane
