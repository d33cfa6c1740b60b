#include "image_files.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "figure.h"
#include "image_book.h"
#include "files.h"
#include "task_test_fixture.h"
#include "template.h"

namespace kelvane {
namespace {

using tapforge::Settings;

class ImageFilesTest : public testing::TaskFixture {
 protected:
  // The shipped book, copied into the fixture's assets folder as a node finds it.
  ImageBook shipped_book() {
    std::string text, error;
    EXPECT_TRUE(tapforge::read_whole_file(std::string(KELVANE_SOURCE_ASSETS) + "/images.yaml", &text));
    EXPECT_TRUE(tapforge::write_file_atomic(work_.file("assets/images.yaml"), text));
    auto book = parse_image_book(text, "images.yaml", &error);
    EXPECT_TRUE(book) << error;
    return book ? *book : ImageBook{};
  }

  int lines_with(const std::string& text) {
    int n = 0;
    for (size_t at = log().find(text); at != std::string::npos; at = log().find(text, at + 1)) ++n;
    return n;
  }
};

// A node can start only when it can tell the login screen (its start icon)
// and the lobby (any one of its elements).
TEST_F(ImageFilesTest, StartImagesAreTheLoginIconAndSomeLobbyElement) {
  vexa_figure figure;
  const std::string login = figure.登录界面开始游戏图标->filename;
  std::vector<std::string> lobby;
  for (const auto& t : figure.大厅元素) lobby.push_back(t->filename);
  ASSERT_EQ(lobby.size(), 3u);
  struct Case {
    const char* what;
    std::vector<std::string> present;
    std::vector<std::string> missing;
  };
  const std::vector<Case> cases = {
      {"all there", {login, lobby[0], lobby[1], lobby[2]}, {}},
      {"one lobby element is enough", {login, lobby[2]}, {}},
      {"no login icon", {lobby[0], lobby[1], lobby[2]}, {login}},
      {"no lobby element", {login}, lobby},
      {"nothing", {}, {login, lobby[0], lobby[1], lobby[2]}},
  };
  for (const auto& c : cases) {
    const std::string dir = work_.file(std::string("start-") + std::to_string(&c - cases.data()));
    std::filesystem::create_directory(dir);
    for (const auto& name : c.present) ASSERT_TRUE(tapforge::write_file_atomic(dir + "/" + name, "x"));
    EXPECT_EQ(missing_start_images(figure, {dir}), c.missing) << c.what;
  }
}

TEST_F(ImageFilesTest, StartTellsMissingImagesInOneLine) {
  vexa_figure figure;
  const ImageBook book = shipped_book();
  const auto files = node_image_files(figure, &book);
  ASSERT_GT(files.size(), figure.templates().size() / 2);
  // Some present, found in the user's folder or in the assets folder.
  std::filesystem::create_directory(work_.file("mine"));
  Settings::figdirs = {work_.file("mine")};
  ASSERT_TRUE(tapforge::write_file_atomic(work_.file("mine/" + files[0].name), "x"));
  ASSERT_TRUE(tapforge::write_file_atomic(work_.file("assets/" + files[1].name), "x"));

  auto task = make_task();
  EXPECT_EQ(lines_with("kelvane-assets list"), 1) << log();
  EXPECT_TRUE(logged(fmt::format("缺少{}个模板图片(共{}个)", files.size() - 2, files.size()))) << log();
  // Nor does the template loader name them one by one when they are needed.
  EXPECT_EQ(tapforge::find_image_file(files[2].name), "");
  EXPECT_FALSE(logged("not found in figdirs")) << log();

  // With every file in place the start says nothing about images.
  for (const auto& f : files) ASSERT_TRUE(tapforge::write_file_atomic(work_.file("assets/" + f.name), "x"));
  // An inline template of an operation is counted like the catalogue's.
  ASSERT_TRUE(book.find("tpl1692946575591.png"));
  tapforge::removefile(work_.file("assets/tpl1692946575591.png"));
  clear_log();
  EXPECT_EQ(report_missing_image_files(*task->图片), 1);
  ASSERT_TRUE(tapforge::write_file_atomic(work_.file("assets/tpl1692946575591.png"), "x"));
  clear_log();
  EXPECT_EQ(report_missing_image_files(*task->图片), 0);
  task = make_task();
  EXPECT_FALSE(logged("模板图片")) << log();
}

// The node counts the catalogue and the game's screens; the companion runner
// and the test-server updater count their own screens' images. Together
// they cover every file, and the game's images shared with the updater
// (its start button, the lobby's battle button) stay the game's.
TEST_F(ImageFilesTest, TheNodeCountsOnlyTheGamesImagesAndEachOtherProgramItsOwn) {
  vexa_figure figure;
  const ImageBook book = shipped_book();
  std::set<std::string> node, all;
  for (const auto& f : node_image_files(figure, &book)) node.insert(f.name);
  for (const auto& f : program_image_files(figure, &book)) all.insert(f.name);
  const auto catalogue = figure.templates();
  std::map<std::string, std::set<std::string>> others;
  for (const char* program : {"kelvane-wzyd", "kelvane-tiyanfu"})
    for (const auto& f : book_image_files(book, program)) others[program].insert(f.name);
  ASSERT_FALSE(others["kelvane-wzyd"].empty());
  ASSERT_FALSE(others["kelvane-tiyanfu"].empty());
  for (const auto& name : all) {
    const ImageRecord* r = book.find(name);
    const ScreenInfo* screen = r ? book.screen(r->screen) : nullptr;
    const std::string program = screen ? screen->program : "";
    const bool in_catalogue = std::any_of(catalogue.begin(), catalogue.end(),
                                          [&](const auto& t) { return t.second && t.second->filename == name; });
    EXPECT_EQ(node.count(name) == 1, program.empty() || in_catalogue) << name;
    if (!program.empty()) {
      EXPECT_EQ(others[program].count(name), 1u) << name << " of " << program;
    }
  }
  EXPECT_TRUE(node.count("tpl1692947242096.png"));           // the start button, the updater's too
  EXPECT_FALSE(node.count("tpl1723959879694.png"));          // the updater's download screen
  EXPECT_FALSE(node.count("tpl1706338731419.png"));          // the companion's claim-all button
  EXPECT_EQ(node.size() + others["kelvane-wzyd"].size() + others["kelvane-tiyanfu"].size(), all.size());
}

// Another program says what it misses of its own screens' images, once in a
// process, however many runners it builds.
TEST_F(ImageFilesTest, AnotherProgramTellsItsMissingImagesOnce) {
  ASSERT_TRUE(tapforge::write_file_atomic(
      work_.file("assets/images.yaml"),
      "screens: [{name: 大厅, open: the lobby}, {name: 甲, program: test-helper, open: a}, "
      "{name: 乙, program: test-other, open: b}]\n"
      "images:\n  tpl1.png: {screen: 大厅, at: [0, 0]}\n  tpl2.png: {screen: 甲, at: [0, 0]}\n"
      "  tpl3.png: {screen: 甲, at: [0.1, 0]}\n  tpl4.png: {screen: 乙, at: [0, 0]}\n"));
  std::filesystem::create_directory(work_.file("mine"));
  Settings::figdirs = {work_.file("mine")};
  ASSERT_TRUE(tapforge::write_file_atomic(work_.file("mine/tpl3.png"), "x"));
  int total = 0;
  EXPECT_EQ(report_missing_program_images("test-helper", &total), 1);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(lines_with("缺少1个模板图片(共2个)"), 1) << log();
  EXPECT_EQ(tapforge::find_image_file("tpl2.png"), "");  // and no line of its own later
  EXPECT_FALSE(logged("not found in figdirs")) << log();
  EXPECT_EQ(report_missing_program_images("test-helper"), 0);
  EXPECT_EQ(lines_with("缺少1个模板图片"), 1) << log();
}

TEST_F(ImageFilesTest, FolderPartsInANameAreNeverFound) {
  std::filesystem::create_directory(work_.file("a"));
  ASSERT_TRUE(tapforge::write_file_atomic(work_.file("a/tpl1.png"), "x"));
  const std::vector<std::string> dirs = {work_.file("b"), work_.file("a")};
  EXPECT_EQ(image_folder("tpl1.png", dirs), work_.file("a"));
  for (const char* name : {"../a/tpl1.png", "a/tpl1.png", "..", ".", ""})
    EXPECT_EQ(image_folder(name, {work_.path(), work_.file("b")}), "") << name;
}

TEST_F(ImageFilesTest, ABrokenBookIsNamedAndTheCatalogueStillCounted) {
  vexa_figure figure;
  const size_t catalogue = program_image_files(figure, nullptr).size();
  ASSERT_TRUE(tapforge::write_file_atomic(work_.file("assets/images.yaml"), "images: {tpl1.png: {screen: 无}}\n"));
  EXPECT_EQ(report_missing_image_files(figure), static_cast<int>(catalogue));
  EXPECT_TRUE(logged("模板图片清单无法读取")) << log();
  EXPECT_TRUE(logged("images.tpl1.png.screen: not a screen")) << log();
}

TEST_F(ImageFilesTest, EachFileOnceWithTheFirstResolutionNamed) {
  vexa_figure figure;
  const ImageBook book = shipped_book();
  auto files = program_image_files(figure, &book);
  std::map<std::string, ImageFile> by_name;
  for (const auto& f : files) EXPECT_TRUE(by_name.emplace(f.name, f).second) << f.name;
  EXPECT_EQ(by_name.at("tpl1759974144570.png").resolution, std::make_pair(1920, 1080));
  EXPECT_EQ(by_name.at("tpl1759287379845.png").resolution, std::make_pair(2560, 1440));
  EXPECT_EQ(by_name.at("tpl1701573854122.png").resolution, std::make_pair(1136, 640));
  EXPECT_EQ(by_name.at("tpl1740134591195.png").used_by, "对战买装备左");  // two entries, one file
  EXPECT_TRUE(by_name.count(vexa_figure::kPlaceholderImage));
  for (const auto& r : book.images) EXPECT_TRUE(by_name.count(r.name)) << r.name;
  EXPECT_EQ(by_name.at("tpl1723219359665.png").screen, "大厅");     // the book gives the screen
  EXPECT_EQ(by_name.at("tpl1701523669097.png").resolution, std::make_pair(1136, 640));  // inline, from the book
}

}  // namespace
}  // namespace kelvane
