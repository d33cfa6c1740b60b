#include "assets_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <opencv2/imgcodecs.hpp>

#include "assets_common.h"
#include "assets_test_support.h"
#include "figure.h"
#include "files.h"
#include "image_book.h"
#include "image_files.h"
#include "log.h"
#include "matcher.h"
#include "program_files.h"
#include "settings.h"
#include "sim_backend.h"
#include "template.h"
#include "test_support.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using tapforge::Settings;

std::string shipped_book_path() { return std::string(KELVANE_SOURCE_DIR) + "/../assets/images.yaml"; }

using testing::ToolRun;

class AssetsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tapforge::set_log_console(false);
    sim::register_sim_backend();
    fs::create_directories(dir_.file("mine"));
    fs::create_directories(dir_.file("shared"));
    fs::create_directories(dir_.file("assets"));
    set_assets_dir(dir_.file("assets"));
    // The shipped image book, where the tool finds it beside the program.
    std::string book;
    ASSERT_TRUE(tapforge::read_whole_file(shipped_book_path(), &book));
    ASSERT_TRUE(tapforge::write_file_atomic(dir_.file("assets/images.yaml"), book));
  }
  void TearDown() override {
    sim::forget_sim_devices();
    tapforge::clear_template_images();
    set_assets_dir("");
    Settings::Reset();
    tapforge::set_log_console(true);
  }

  // A configuration whose figdirs are mine/ then shared/, on one device link.
  std::string config(const std::string& link = "Sim:///nowhere/s.yaml") {
    std::string path = dir_.file("config.yaml");
    std::string text = fmt::format(
        "LINK_dict: {{0: \"{}\"}}\nfigdirs: [\"{}\", \"{}\"]\ntmpdir: \"{}\"\n", link, dir_.file("mine"),
        dir_.file("shared"), dir_.file("tmp"));
    EXPECT_TRUE(tapforge::write_file_atomic(path, text));
    return path;
  }

  // A device showing one screen with `image` at its recorded position, the
  // game in front.
  std::string device(cv::Size resolution, const std::string& image, std::pair<double, double> at,
                     std::pair<int, int> cut_at, cv::Size image_size) {
    std::string scenario = dir_.file(fmt::format("s{}.yaml", ++devices_));
    EXPECT_TRUE(tapforge::write_file_atomic(
        scenario,
        fmt::format("device: {{resolution: [{}, {}]}}\n"
                    "apps: {{com.tencent.tmgp.sgame: {{start: A}}}}\n"
                    "templates: {{sizes: {{{}: [{}, {}]}}}}\n"
                    "screens:\n"
                    "  A:\n"
                    "    show:\n"
                    "      - {{image: tpl1000000000001.png, at: [0.3, -0.2]}}\n"
                    "      - {{image: {}, at: [{}, {}], resolution: [{}, {}]}}\n",
                    resolution.width, resolution.height, image, image_size.width, image_size.height, image, at.first,
                    at.second, cut_at.first, cut_at.second)));
    std::string link = "Sim://" + scenario + "?device=d" + std::to_string(devices_);
    std::string error;
    auto sim = sim::sim_device(link, &error);
    EXPECT_TRUE(sim) << error;
    if (sim) {
      EXPECT_TRUE(sim->start_app("com.tencent.tmgp.sgame"));
    }
    return link;
  }

  ToolRun run(const std::vector<std::string>& words) { return testing::run_assets_tool(words); }

  void put(const std::string& folder, const std::string& name) {
    ASSERT_TRUE(tapforge::write_file_atomic(dir_.file(folder + "/" + name), "x"));
  }

  tapforge::testing::ManualClockScope clock_;
  tapforge::testing::TempDir dir_;
  int devices_ = 0;
};

TEST_F(AssetsToolTest, ListTellsWhereEachFileIsFoundInSearchOrder) {
  put("mine", "tpl1692947242096.png");
  put("shared", "tpl1692947242096.png");    // shadowed by mine/
  put("shared", "tpl1729676388436.png");
  put("assets", "tpl1729676388436.png");    // shadowed by shared/
  put("assets", "tplkelvanelog.png");

  ToolRun r = run({"list", config()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("present  tpl1692947242096.png  " + dir_.file("mine") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("present  tpl1729676388436.png  " + dir_.file("shared") + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("present  tplkelvanelog.png  " + dir_.file("assets") + "\n"), std::string::npos);
  // A missing file says what to cut: the screen size, the screen it is cut
  // from and the entry using it.
  EXPECT_NE(r.out.find("missing  tpl1759974144570.png  1920x1080  房间  房间三个空位\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("missing  tpl1720067196954.png  960x540  网络不可用  网络不可用\n"), std::string::npos);
  // Inline templates of operations are listed too.
  EXPECT_NE(r.out.find("missing  tpl1689666921933.png  960x540  健康系统  健康系统.禁赛\n"), std::string::npos);

  vexa_figure figure;
  auto book = read_image_book(shipped_book_path(), nullptr);
  ASSERT_TRUE(book);
  const size_t total = program_image_files(figure, &*book).size();
  EXPECT_NE(r.out.find(fmt::format("{} image files: 3 present, {} missing\n", total, total - 3)),
            std::string::npos)
      << r.out;
  // One line per file, each file once.
  std::set<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex("^(present|missing)  (\\S+)"))) {
      EXPECT_TRUE(names.insert(m[2]).second) << line;
    }
  }
  EXPECT_EQ(names.size(), total);
}

TEST_F(AssetsToolTest, CutTemplateMatchesTheScreenItCameFrom) {
  struct Case {
    const char* what;
    cv::Size device;
    std::string file;          // a catalogue file, cut at the entry's resolution
    std::pair<double, double> at;
    std::pair<int, int> cut_at;
    cv::Size image_size;       // at its own resolution
    cv::Size saved;            // the template file's size: the box and a margin of 4 at its resolution
  } cases[] = {
      {"960 entry from a 1920 screen is halved", {1920, 1080}, "tpl1692947242096.png", {-0.004, 0.158}, {960, 540},
       {120, 36}, {128, 44}},
      {"1920 entry from a 960 screen is doubled", {960, 540}, "tpl1759974144570.png", {-0.01, -0.027}, {1920, 1080},
       {240, 80}, {248, 88}},
      {"960 entry from a 960 screen is kept", {960, 540}, "tpl1692947242096.png", {-0.004, 0.158}, {960, 540},
       {120, 36}, {128, 44}},
  };
  vexa_figure figure;
  const tapforge::TemplateRef entries[] = {figure.登录界面开始游戏图标, figure.房间三个空位, figure.登录界面开始游戏图标};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ASSERT_EQ(entries[i]->filename, c.file);
    std::string link = device(c.device, c.file, c.at, c.cut_at, c.image_size);
    // The element's box on the device, with a margin of background around it.
    const double scale = static_cast<double>(c.device.width) / c.cut_at.first;
    const double margin = 4 * scale;
    auto [cx, cy] = tapforge::record_pos_to_pixel(c.at, c.device.width, c.device.height);
    const int w = static_cast<int>(std::lround(c.image_size.width * scale + 2 * margin));
    const int h = static_cast<int>(std::lround(c.image_size.height * scale + 2 * margin));
    const int x = static_cast<int>(std::lround(cx - w / 2.0)), y = static_cast<int>(std::lround(cy - h / 2.0));

    tapforge::removefile(dir_.file("mine/" + c.file));
    ToolRun r = run({"cut", c.file, std::to_string(x), std::to_string(y), std::to_string(w), std::to_string(h),
                 config(link)});
    ASSERT_EQ(r.status, 0) << r.err;
    cv::Mat saved = cv::imread(dir_.file("mine/" + c.file));
    ASSERT_FALSE(saved.empty()) << r.out;
    EXPECT_NEAR(saved.cols, c.saved.width, 1);
    EXPECT_NEAR(saved.rows, c.saved.height, 1);

    // The catalogue entry, with its own threshold, finds it where it shows.
    tapforge::clear_template_images();
    auto sim = sim::sim_device(link, nullptr);
    ASSERT_TRUE(sim);
    auto shot = sim->screenshot();
    ASSERT_TRUE(shot);
    tapforge::Screen screen(*shot);
    auto match = tapforge::find_template(screen, *entries[i]);
    ASSERT_TRUE(match) << r.out;
    EXPECT_NEAR(match->x, cx, 2 * scale);
    EXPECT_NEAR(match->y, cy, 2 * scale);
  }
}

TEST_F(AssetsToolTest, ShotSavesTheWholeScreen) {
  std::string link = device({1280, 720}, "tpl1692947242096.png", {0, 0}, {960, 540}, {120, 36});
  ToolRun r = run({"shot", dir_.file("screen.png"), config(link)});
  ASSERT_EQ(r.status, 0) << r.err;
  cv::Mat saved = cv::imread(dir_.file("screen.png"));
  EXPECT_EQ(saved.size(), cv::Size(1280, 720));
}

TEST_F(AssetsToolTest, CutRefusesBadInputWithAReason) {
  std::string link = device({960, 540}, "tpl1692947242096.png", {0, 0}, {960, 540}, {120, 36});
  std::string down = dir_.file("down.yaml");
  ASSERT_TRUE(tapforge::write_file_atomic(
      down, "apps: {g: {start: A}}\nscreens: {A: {}}\nevents: [{at: 0, disconnect: 100000}]\n"));
  struct Case {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"cut", "../tpl1692947242096.png", "0", "0", "10", "10"}, "not a template file name"},
      {{"cut", "mine/tpl1692947242096.png", "0", "0", "10", "10"}, "not a template file name"},
      {{"cut", "tpl1692947242096.jpg", "0", "0", "10", "10"}, "not a template file name"},
      {{"cut", "tpl.png", "0", "0", "10", "10"}, "not a template file name"},
      {{"cut", "tpl1692947242096.png", "950", "0", "20", "10"}, "leaves the 960x540 screenshot"},
      {{"cut", "tpl1692947242096.png", "-1", "0", "20", "10"}, "leaves the 960x540 screenshot"},
      {{"cut", "tpl1692947242096.png", "0", "0", "0", "10"}, "width and a height"},
      {{"cut", "tpl1692947242096.png", "0", "0", "10", "10", "--node", "1"}, "node 1 has no device"},
      {{"cut", "tpl1692947242096.png", "0", "0", "10", "10", dir_.file("absent.yaml")}, "no configuration file"},
      {{"cut", "tpl1692947242096.png", "0", "0", "10", "10", "@down"}, "cannot reach device"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    if (words.back() == "@down") {
      words.back() = config("Sim://" + down + "?device=down");
    } else if (words.back().find(".yaml") == std::string::npos) {
      words.push_back(config(link));
    }
    SCOPED_TRACE(words[1] + " " + words[2]);
    ToolRun r = run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // Nothing was written anywhere.
  EXPECT_TRUE(fs::is_empty(dir_.file("mine")));
}

// The guide asks for the screens in the book's order: after a battle, in the
// order the game shows them.
TEST(AssetsBook, ScreensAfterABattleComeInTheOrderTheGameShowsThem) {
  std::string error;
  auto book = read_image_book(std::string(KELVANE_SOURCE_DIR) + "/../assets/images.yaml", &error);
  ASSERT_TRUE(book) << error;
  const std::vector<std::string> battle = {"加载", "对战", "水晶", "MVP", "结算继续", "战绩", "战令页"};
  std::vector<size_t> at;
  for (const auto& name : battle) {
    auto it = std::find_if(book->screens.begin(), book->screens.end(), [&](const auto& s) { return s.name == name; });
    ASSERT_NE(it, book->screens.end()) << name;
    at.push_back(static_cast<size_t>(it - book->screens.begin()));
  }
  for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << battle[i - 1] << " before " << battle[i];
}

TEST(AssetsHelp, NamesTheProgramAndEachCommand) {
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--help"}, {"guide", "--help"}}) {
    ToolRun r = testing::run_assets_tool(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: kelvane-assets"), std::string::npos) << r.out;
  }
}

// guide-boxes.yaml is the user's file: what the tool writes reads back, and
// anything else (not a mapping, NaN, infinities, out-of-range or fractional
// numbers) is refused with the file, the key and why, rather than becoming a
// box at (0, 0) or a 1x1 image.
TEST(MovedBoxes, WhatIsWrittenReadsBackAndAnythingElseIsRefused) {
  tapforge::testing::TempDir dir;
  std::string error;
  // An image of an upright screen reaches further down than across.
  ImageBook book;
  ImageRecord upright;
  upright.name = "tpl1000000000005.png";
  upright.resolution = {540, 960};
  book.images.push_back(upright);
  EXPECT_TRUE(read_moved_boxes(dir.path(), book, &error)->empty());  // no file: no boxes
  const MovedBoxes written = {{"tpl1000000000002.png", {{0.3125, -0.2}, {60, 30}}},
                              {"tpl1000000000003.png", {{-0.5, 0.5}, {4096, 1}}},
                              {"tpl1000000000005.png", {{0.1, 0.85}, {60, 40}}}};
  std::ostringstream err;
  ASSERT_TRUE(write_moved_boxes(dir.path(), written, err)) << err.str();
  auto read = read_moved_boxes(dir.path(), book, &error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, written);

  const std::string file = dir.file(kMovedBoxesFile);
  const std::string a = "tpl1000000000002.png", u = upright.name;
  struct Case {
    std::string text, says;
  } cases[] = {
      {"", "guide-boxes.yaml: not a mapping"},
      {"- " + a + "\n", "guide-boxes.yaml: not a mapping"},
      {"just text\n", "guide-boxes.yaml: not a mapping"},
      {a + ": [1, 2]\n", a + ": not {at: [x, y], box: [w, h]}"},
      {a + ": {at: [0.1, 0.1]}\n", a + ": not {at: [x, y], box: [w, h]}"},
      {"7: {at: [0.1, 0.1], box: [60, 30]}\n", "7: not a file name"},
      {a + ": {at: [.nan, 0.1], box: [60, 30]}\n", a + ".at: not [x, y] with both from -0.5 to 0.5"},
      {a + ": {at: [0.1, -.inf], box: [60, 30]}\n", a + ".at: not [x, y]"},
      {a + ": {at: [3, 0.1], box: [60, 30]}\n", a + ".at: not [x, y]"},
      {a + ": {at: [x, 0.1], box: [60, 30]}\n", a + ".at: not [x, y]"},
      {a + ": {at: [0.1], box: [60, 30]}\n", a + ".at: not [x, y]"},
      {a + ": {at: [0.1, 0.1], box: [.nan, 30]}\n", a + ".box: not [w, h] whole numbers from 1 to 4096"},
      {a + ": {at: [0.1, 0.1], box: [.inf, 30]}\n", a + ".box: not [w, h]"},
      {a + ": {at: [0.1, 0.1], box: [1e300, 30]}\n", a + ".box: not [w, h]"},
      {a + ": {at: [0.1, 0.1], box: [60, 0]}\n", a + ".box: not [w, h]"},
      {a + ": {at: [0.1, 0.1], box: [60, 5000]}\n", a + ".box: not [w, h]"},
      {a + ": {at: [0.1, 0.1], box: [60.5, 30]}\n", a + ".box: not [w, h]"},
      {a + ": {at: [0.1, 0.1], box: [60, 99999999999]}\n", a + ".box: not [w, h]"},
      {a + ": {at: [0.1, 0.6], box: [60, 30]}\n", a + ".at: not [x, y] with both from -0.5 to 0.5"},
      {u + ": {at: [0.1, 0.9], box: [60, 30]}\n",
       u + ".at: not [x, y] with x from -0.5 to 0.5 and y from -0.889 to 0.889 (an upright screen)"},
      {u + ": {at: [0.6, 0.1], box: [60, 30]}\n", u + ".at: not [x, y] with x from -0.5 to 0.5"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(tapforge::write_file_atomic(file, c.text));
    error.clear();
    EXPECT_FALSE(read_moved_boxes(dir.path(), book, &error)) << c.text;
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
  }
}

// The image book names exactly the image files of the program's sources, and
// agrees with the catalogue on each catalogue entry's file.
TEST(AssetsDrift, TheBookNamesExactlyTheImagesOfTheSources) {
  std::string error;
  auto book = read_image_book(shipped_book_path(), &error);
  ASSERT_TRUE(book) << error;
  std::set<std::string> listed;
  for (const auto& r : book->images) listed.insert(r.name);

  const std::regex name("tpl[0-9]{13}\\.png");
  std::map<std::string, std::string> named;  // file name -> a source that names it
  size_t sources = 0;
  for (const auto& entry : fs::recursive_directory_iterator(KELVANE_SOURCE_DIR)) {
    const fs::path& p = entry.path();
    const std::string base = p.filename().string();
    if (!entry.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
    if (base.find("test") != std::string::npos || base.find("fixture") != std::string::npos) continue;
    if (base.rfind("assets_", 0) == 0) continue;  // the tool's own examples of names
    ++sources;
    std::string text;
    ASSERT_TRUE(tapforge::read_whole_file(p.string(), &text));
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
      named.emplace(it->str(), p.string());
  }
  EXPECT_GT(sources, 10u);
  named.emplace(vexa_figure::kPlaceholderImage, "figure.h");
  for (const auto& [file, source] : named)
    if (!listed.count(file)) ADD_FAILURE() << file << " is named in " << source << " but not in assets/images.yaml";
  for (const auto& file : listed)
    if (!named.count(file)) ADD_FAILURE() << file << " is in assets/images.yaml but no source names it";

  // Each catalogue template's file is recorded at the entry's resolution; a
  // record that names a catalogue entry has its position and threshold.
  vexa_figure figure;
  for (const auto& [label, t] : figure.templates()) {
    if (!t) continue;
    const ImageRecord* r = book->find(t->filename);
    ASSERT_TRUE(r) << t->filename;
    EXPECT_EQ(r->resolution, t->resolution) << label;
    if (r->entry != label || !r->screen.size()) continue;
    ASSERT_TRUE(t->record_pos) << label;
    EXPECT_NEAR(r->at.first, t->record_pos->first, 1e-9) << label;
    EXPECT_NEAR(r->at.second, t->record_pos->second, 1e-9) << label;
    EXPECT_NEAR(r->threshold, t->threshold, 1e-9) << label;
  }
}

}  // namespace
}  // namespace kelvane
