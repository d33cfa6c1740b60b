#include "figure.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "command.h"
#include "files.h"
#include "settings.h"
#include "task_test_fixture.h"

namespace kelvane {
namespace {

using tapforge::Settings;
using tapforge::TemplateList;
using tapforge::TemplateRef;

std::vector<std::string> files_of(const TemplateList& list) {
  std::vector<std::string> out;
  for (const auto& t : list) out.push_back(t->filename);
  return out;
}

// A blank screen that keeps every tap and counts the screenshots taken.
class RecordingBackend : public testing::BlankBackend {
 public:
  RecordingBackend(std::vector<std::pair<int, int>>* taps, int* shots)
      : taps_(taps), shots_(shots) {}
  std::optional<cv::Mat> screenshot() override {
    ++*shots_;
    return BlankBackend::screenshot();
  }
  bool tap(int x, int y, double) override {
    taps_->emplace_back(x, y);
    return true;
  }

 private:
  std::vector<std::pair<int, int>>* taps_;
  int* shots_;
};

// Runs in a private working folder (where the image-update file is looked
// for) with its own assets folder and the log in a file.
class FigureTest : public testing::TaskFixture {
 protected:
  void write_update_file(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    ASSERT_TRUE(tapforge::write_file_atomic("VEXA.图片更新.txt", text));
  }
};

TEST_F(FigureTest, FreshBuildRestoresWhatARunChanged) {
  vexa_figure f;
  ASSERT_NE(f.Tool, nullptr);  // made its own when none was given
  const TemplateList lobby{f.大厅对战图标, f.大厅排位赛, f.大厅娱乐模式};
  EXPECT_EQ(f.大厅元素, lobby);  // the entries themselves, not copies

  // What a run does: searches reorder lists, pop-ups are pruned, room entry
  // retunes the owner's avatar.
  std::reverse(f.大厅元素.begin(), f.大厅元素.end());
  f.房间翻页活动元素.resize(2);
  f.房主头像->threshold = 0.5;
  f.房主头像->target_pos = 5;

  vexa_figure fresh(f.Tool);
  EXPECT_EQ(fresh.Tool, f.Tool);
  EXPECT_EQ(files_of(fresh.大厅元素), files_of(lobby));
  EXPECT_EQ(fresh.大厅元素[0], fresh.大厅对战图标);
  EXPECT_EQ(files_of(fresh.房间翻页活动元素),
            (std::vector<std::string>{"tpl1707519278270.png", "tpl1707784321085.png",
                                      "tpl1707787106337.png", "tpl1708654174076.png",
                                      "tpl1708826597289.png", "tpl1708829601719.png"}));
  EXPECT_DOUBLE_EQ(fresh.房主头像->threshold, 0.9);
  EXPECT_EQ(fresh.房主头像->target_pos, 9);
}

TEST_F(FigureTest, CopiedListsTakeTheirSourcesAsBuilt) {
  vexa_figure f;
  ASSERT_EQ(f.对战图片元素.size(), 4u);
  EXPECT_EQ(f.对战图片元素[0], f.普攻);
  EXPECT_EQ(f.对战图片元素[1], f.移动);
  EXPECT_EQ(f.对战图片元素[2]->filename, "tpl1719546803645.png");
  EXPECT_EQ(f.对战图片元素[3], f.钱袋);

  ASSERT_EQ(f.战绩页面元素.size(), 10u);
  std::vector<std::string> results{"tpl1699766285319.png", "tpl1699677826933.png"};
  for (const auto& t : f.对战水晶爆炸页面元素) results.push_back(t->filename);
  for (const auto& t : f.MVP结算画面) results.push_back(t->filename);
  EXPECT_EQ(files_of(f.战绩页面元素), results);

  // Later changes to the source lists stay out of the copies.
  const TemplateList battle = f.对战图片元素;
  f.移动S.insert(f.移动S.begin(), f.对战火球按钮);
  f.普攻S.clear();
  std::reverse(f.MVP结算画面.begin(), f.MVP结算画面.end());
  f.对战水晶爆炸页面元素.pop_back();
  EXPECT_EQ(f.对战图片元素, battle);
  EXPECT_EQ(files_of(f.战绩页面元素), results);
}

TEST_F(FigureTest, AssetsFolderStandsOnceAfterTheFoldersBefore) {
  const std::string assets = assets_dir();
  struct Case {
    std::vector<std::string> before, after;
  } cases[] = {
      {{}, {assets}},
      {{"mine"}, {"mine", assets}},
      {{"mine", "theirs", "mine"}, {"mine", "theirs", assets}},
      {{assets, "mine"}, {assets, "mine"}},  // already there: keeps its place
  };
  for (const auto& c : cases) {
    Settings::figdirs = c.before;
    vexa_figure first;
    vexa_figure second;
    EXPECT_EQ(Settings::figdirs, c.after) << ::testing::PrintToString(c.before);
  }
}

TEST_F(FigureTest, CountsAndKindsOfEntries) {
  vexa_figure f;
  const auto all = f.templates();
  std::set<std::string> singles, lists, dicts;
  std::set<const tapforge::Template*> objects;
  std::set<std::string> files;
  int positions = 0, at09 = 0, at08 = 0;
  const std::regex image_name("tpl[0-9]{13}\\.png");
  for (const auto& [label, t] : all) {
    ASSERT_NE(t, nullptr) << label;
    objects.insert(t.get());
    files.insert(t->filename);
    ASSERT_TRUE(t->record_pos) << label;
    auto cut = label.find_first_of("[{");
    if (cut == std::string::npos) {
      singles.insert(label);
      // Position entries, and only they, name the placeholder.
      const bool is_position = label.rfind("位置", 0) == 0;
      EXPECT_EQ(is_position, t->filename == vexa_figure::kPlaceholderImage) << label;
      positions += is_position;
    } else {
      (label[cut] == '[' ? lists : dicts).insert(label.substr(0, cut));
      EXPECT_NE(t->filename, vexa_figure::kPlaceholderImage) << label;
    }
    if (t->filename != vexa_figure::kPlaceholderImage) {
      EXPECT_TRUE(std::regex_match(t->filename, image_name)) << label;
    }
  }
  // Thresholds counted over distinct objects: members shared with entries once.
  for (const auto* t : objects) {
    at09 += t->threshold == 0.9;
    at08 += t->threshold == 0.8;
  }
  EXPECT_EQ(singles.size(), 88u);
  EXPECT_EQ(positions, 22);
  EXPECT_EQ(lists.size(), 21u);
  EXPECT_EQ(dicts.size(), 2u);
  EXPECT_EQ(singles.size() + lists.size() + dicts.size() + 1, 112u);  // + the file name
  EXPECT_EQ(objects.size(), 139u);
  EXPECT_EQ(files.size(), 117u);
  EXPECT_EQ(at09, 11);
  EXPECT_EQ(at08, 2);
  EXPECT_EQ(f.图片更新FILE, "VEXA.图片更新.txt");

  // Recording sizes other than 960x540.
  using Res = std::pair<int, int>;
  EXPECT_EQ(f.房间一个空位->resolution, Res(1920, 1080));
  EXPECT_EQ(f.房间三个空位->resolution, Res(1920, 1080));
  EXPECT_EQ(f.选择英雄选项->resolution, Res(2560, 1440));
  EXPECT_EQ(f.参战英雄头像_dict.at(0)->resolution, Res(1136, 640));
  EXPECT_EQ(f.参战英雄头像_dict.at(1)->resolution, Res(1136, 640));
  int other_sizes = 0;
  for (const auto* t : objects) other_sizes += t->resolution != Res(960, 540);
  EXPECT_EQ(other_sizes, 5);

  // The update file can reach every single entry and list by name.
  tapforge::AttributeTable table;
  f.fill_attributes(&table);
  for (const auto& name : singles) EXPECT_TRUE(table.get(name)) << name;
  for (const auto& name : lists) EXPECT_TRUE(table.get(name)) << name;
}

// Positions are touched through the recorded-position path, which takes the
// position alone: no screenshot, no image lookup, so the placeholder's
// content (here: no file at all) cannot matter.
TEST_F(FigureTest, PositionsAndTheTwoBuyButtonsTouchTheirOwnPoints) {
  std::vector<std::pair<int, int>> taps;
  int shots = 0;
  tapforge::deviceOB device(0, 1, "Fake:///0", std::make_unique<RecordingBackend>(&taps, &shots));
  tapforge::OxWheel tool("", 0, 1, &device);
  vexa_figure f(&tool);
  clear_log();
  shots = 0;  // the device looks at its screen once when it connects

  auto pixel_of = [&](const TemplateRef& t) {
    auto [x, y] = tool.cal_record_pos(*t->record_pos, t->resolution);
    return std::pair<int, int>(static_cast<int>(x + 0.5), static_cast<int>(y + 0.5));
  };
  ASSERT_TRUE(tool.touch_record_pos(*f.对战买装备左->record_pos, f.对战买装备左->resolution));
  ASSERT_TRUE(tool.touch_record_pos(*f.对战买装备右->record_pos, f.对战买装备右->resolution));
  ASSERT_EQ(taps.size(), 2u);
  EXPECT_EQ(f.对战买装备左->filename, f.对战买装备右->filename);
  EXPECT_NE(taps[0], taps[1]);
  EXPECT_EQ(taps[0], pixel_of(f.对战买装备左));
  EXPECT_EQ(taps[1], pixel_of(f.对战买装备右));
  // (-0.399, -0.056) and (0.399, -0.201) on 960x540.
  EXPECT_NEAR(taps[0].first, 96.96, 1);
  EXPECT_NEAR(taps[0].second, 216.24, 1);
  EXPECT_NEAR(taps[1].first, 863.04, 1);
  EXPECT_NEAR(taps[1].second, 77.04, 1);

  taps.clear();
  for (const auto& [label, t] : f.templates()) {
    if (t->filename != vexa_figure::kPlaceholderImage) continue;
    ASSERT_TRUE(tool.touch_record_pos(*t->record_pos, t->resolution)) << label;
    EXPECT_EQ(taps.back(), pixel_of(t)) << label;
  }
  EXPECT_EQ(taps.size(), 22u);
  EXPECT_EQ(shots, 0);
  EXPECT_FALSE(logged(vexa_figure::kPlaceholderImage));
}

TEST_F(FigureTest, UpdateFileAppliesGoodLinesAndReportsBadOnes) {
  write_update_file({
      "# the user's own images",
      R"(self.大厅元素=[self.大厅对战图标, )"
      R"(Template(r"tpl1.png", record_pos=(0.1, 0.2), resolution=(960, 540))])",
      R"(self.进房间 = Template("tpl2.png", record_pos=(0.3, -0.2), threshold=0.85))",
      "self.普攻 = 3",
      R"(self.房间元素 = [self.没有这个])",
      R"(self.新图标 = Template("tpl3.png", record_pos=(0.0, 0.1)))",
      R"(self.新列表 = [self.新图标, self.普攻])",
      R"(self.钱袋 = __import__("os").system("true"))",
      "self.新数字 = 7",
      "self.返回按钮 = []",
      "",
  });
  vexa_figure f;

  // Good lines, in order: a later line sees what an earlier one added.
  ASSERT_EQ(f.大厅元素.size(), 2u);
  EXPECT_EQ(f.大厅元素[0], f.大厅对战图标);
  EXPECT_EQ(f.大厅元素[1]->filename, "tpl1.png");
  EXPECT_EQ(f.大厅元素[1]->record_pos, std::make_pair(0.1, 0.2));
  EXPECT_EQ(f.进房间->filename, "tpl2.png");
  EXPECT_DOUBLE_EQ(f.进房间->threshold, 0.85);
  ASSERT_EQ(f.新增条目.templates.count("新图标"), 1u);
  ASSERT_EQ(f.新增条目.lists.count("新列表"), 1u);
  EXPECT_EQ(f.新增条目.lists["新列表"],
            (TemplateList{f.新增条目.templates["新图标"], f.普攻}));
  EXPECT_EQ(f.新增条目.templates.count("新数字"), 0u);

  // Bad lines change nothing and name the file and the line.
  EXPECT_EQ(f.普攻->filename, "tpl1689666416575.png");
  EXPECT_EQ(f.房间元素.size(), 5u);
  EXPECT_EQ(f.钱袋->filename, "tpl1719485696322.png");
  EXPECT_EQ(f.返回按钮.size(), 5u);
  auto refused = [&](int line) {
    return logged("VEXA.图片更新.txt 第" + std::to_string(line) + "行未执行");
  };
  for (int line : {4, 5, 8, 9, 10}) EXPECT_TRUE(refused(line)) << line;
  for (int line : {2, 3, 6, 7}) EXPECT_FALSE(refused(line)) << line;
  EXPECT_TRUE(logged("self.返回按钮 不能是空列表"));

  // Tools see the added names too.
  std::set<std::string> labels;
  for (const auto& [label, t] : f.templates()) labels.insert(label);
  EXPECT_TRUE(labels.count("新图标"));
  EXPECT_TRUE(labels.count("新列表[1]"));
  EXPECT_TRUE(labels.count("大厅元素[1]"));
  EXPECT_FALSE(labels.count("大厅元素[2]"));

  // Every build applies the file again; an emptied file leaves the catalogue as built.
  write_update_file({});
  vexa_figure plain;
  EXPECT_EQ(plain.大厅元素.size(), 3u);
  EXPECT_EQ(plain.进房间->filename, "tpl1699181937521.png");
  EXPECT_TRUE(plain.新增条目.templates.empty());
}

// A line may set the update file's name; the messages of the lines after it
// still name the file they come from.
TEST_F(FigureTest, UpdateFileThatRenamesItselfKeepsItsNameInMessages) {
  write_update_file({
      R"(self.图片更新FILE = "elsewhere.txt")",
      "self.普攻 = 3",
  });
  vexa_figure f;
  EXPECT_EQ(f.图片更新FILE, "elsewhere.txt");
  EXPECT_TRUE(logged("VEXA.图片更新.txt 第2行未执行"));
  EXPECT_FALSE(logged("elsewhere.txt 第2行"));
}

}  // namespace
}  // namespace kelvane
