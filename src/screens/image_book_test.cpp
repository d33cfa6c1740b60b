#include "image_book.h"

#include <gtest/gtest.h>

#include <cmath>

#include "template.h"

namespace kelvane {
namespace {

ImageBook shipped() {
  std::string error;
  auto book = read_image_book(std::string(KELVANE_SOURCE_ASSETS) + "/images.yaml", &error);
  EXPECT_TRUE(book) << error;
  return book ? *book : ImageBook{};
}

TEST(ImageBook, ShippedBookHasEveryBoxOnItsScreen) {
  const ImageBook book = shipped();
  ASSERT_FALSE(book.images.empty());
  for (const auto& r : book.images) {
    SCOPED_TRACE(r.name);
    if (r.screen.empty()) {
      EXPECT_EQ(r.name, "tplkelvanelog.png");  // only the shipped placeholder is cut from nowhere
      continue;
    }
    const auto [w, h] = r.resolution;
    const auto [cx, cy] = tapforge::record_pos_to_pixel(r.at, w, h);
    EXPECT_GE(cx - r.box.first / 2.0, 0);
    EXPECT_LE(cx + r.box.first / 2.0, w);
    EXPECT_GE(cy - r.box.second / 2.0, 0);
    EXPECT_LE(cy + r.box.second / 2.0, h);
    for (const auto& s : r.also) EXPECT_NE(s, r.screen);
  }
  for (const auto& s : book.screens) {
    EXPECT_FALSE(book.of_screen(s.name).empty()) << s.name << " has no image";
    EXPECT_FALSE(s.open.empty()) << s.name << " tells the user nothing";
  }
}

TEST(ImageBook, ReadsDefaultsAndKnownBoxes) {
  std::string error;
  auto book = parse_image_book(
      "default_box: [50, 20]\n"
      "screens: [{name: 登录, open: the login screen}, {name: 大厅, open: the lobby}]\n"
      "images:\n"
      "  tplkelvanelog.png: {entry: placeholder}\n"
      "  tpl1.png: {screen: 登录, at: [0.1, -0.2], entry: a}\n"
      "  tpl2.png: {screen: 大厅, at: [0, 0], resolution: [1920, 1080], box: [240, 80], threshold: 0.9,\n"
      "             also: [登录], entry: b}\n",
      "t.yaml", &error);
  ASSERT_TRUE(book) << error;
  ASSERT_EQ(book->screens.size(), 2u);
  EXPECT_EQ(book->screens[1].open, "the lobby");
  const ImageRecord* a = book->find("tpl1.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->box, std::make_pair(50, 20));
  EXPECT_FALSE(a->box_known);
  EXPECT_EQ(a->resolution, std::make_pair(960, 540));
  EXPECT_DOUBLE_EQ(a->threshold, 0.7);
  EXPECT_EQ(a->at, std::make_pair(0.1, -0.2));
  const ImageRecord* b = book->find("tpl2.png");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->box_known);
  EXPECT_EQ(b->box, std::make_pair(240, 80));
  EXPECT_EQ(b->resolution, std::make_pair(1920, 1080));
  EXPECT_EQ(b->also, std::vector<std::string>{"登录"});
  EXPECT_EQ(book->of_screen("大厅").size(), 1u);
  EXPECT_TRUE(book->find("tplkelvanelog.png")->screen.empty());
}

TEST(ImageBook, RefusesABadBookNamingTheKey) {
  const std::string head = "screens: [{name: A, open: a}]\nimages:\n";
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {head + "  tpl1.png: {screen: B}\n", "images.tpl1.png.screen: not a screen"},
      {head + "  tpl1.png: {screen: A, also: [C]}\n", "images.tpl1.png.also: not a screen"},
      {head + "  ../tpl1.png: {screen: A}\n", "images.../tpl1.png: not a bare template file name"},
      {head + "  tpl1.jpg: {screen: A}\n", "not a bare template file name"},
      {head + "  tpl1.png: {screen: A, at: [0.7, 0]}\n", "images.tpl1.png.at: not [x, y]"},
      {head + "  tpl1.png: {screen: A, at: [0.1]}\n", "images.tpl1.png.at"},
      // y counts in widths: an upright screen's 0.8 is on it, a landscape one's is not.
      {head + "  tpl1.png: {screen: A, at: [0, 0.8]}\n", "images.tpl1.png.at: not [x, y]"},
      {head + "  tpl1.png: {screen: A, at: [0, -0.9], resolution: [540, 960]}\n", "images.tpl1.png.at: not [x, y]"},
      {head + "  tpl1.png: {screen: A, at: [0, .nan], resolution: [540, 960]}\n", "images.tpl1.png.at: not [x, y]"},
      {head + "  tpl1.png: {screen: A, box: [0, 10]}\n", "images.tpl1.png.box: not [width, height]"},
      {head + "  tpl1.png: {screen: A, resolution: [960.5, 540]}\n", "images.tpl1.png.resolution"},
      {head + "  tpl1.png: {screen: A, threshold: 2}\n", "images.tpl1.png.threshold"},
      {head + "  tpl1.png: {screen: A, size: [1, 2]}\n", "images.tpl1.png.size: unknown key"},
      {head + "  tpl1.png: {screen: A}\n  tpl1.png: {screen: A}\n", "twice"},
      {"screens: [{name: A}, {name: A}]\nimages: {tpl1.png: {screen: A}}\n", "screens: A given twice"},
      {"screens: [{name: ../x, open: a}]\nimages: {tpl1.png: {}}\n", "screens.../x: a screen name holds no /"},
      {"screens: [{name: .x, open: a}]\nimages: {tpl1.png: {}}\n", "starts with no dot"},
      {"screens: [{open: a}]\nimages: {tpl1.png: {}}\n", "screens: an entry without a name"},
      {"screens: []\nimages: {}\n", "images: none"},
      {"screen: []\n", "screen: unknown key"},
      {"default_box: [1]\n", "default_box"},
      {"- a\n", "not a mapping"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_image_book(c.text, "t.yaml", &error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n" << error;
    EXPECT_EQ(error.rfind("t.yaml: ", 0), 0u) << error;
  }
  std::string error;
  EXPECT_FALSE(read_image_book("/nonexistent/images.yaml", &error));
  EXPECT_NE(error.find("cannot read /nonexistent/images.yaml"), std::string::npos) << error;
}

}  // namespace
}  // namespace kelvane
