#include "command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "files.h"
#include "log.h"
#include "test_support.h"

namespace tapforge {
namespace {

// A small object with one field of every bound kind.
struct Thing {
  bool flag = false;
  int count = 1;
  double rate = 0.5;
  std::string mode = "5v5匹配";
  std::vector<double> span{0.02, 23.98};
  std::vector<int> ids;
  std::vector<std::string> names;
  TemplateRef icon = std::make_shared<Template>("icon.png");
  TemplateRef other;
  TemplateList elements;
  TemplateList more;
  std::pair<double, double> pos{0, 0};
  AttributeTable table;

  Thing() {
    table.add("flag", &flag);
    table.add("count", &count);
    table.add("rate", &rate);
    table.add("mode", &mode);
    table.add("span", &span);
    table.add("ids", &ids);
    table.add("names", &names);
    table.add("icon", &icon);
    table.add("other", &other);
    table.add("elements", &elements);
    table.add("more", &more);
    // Custom and write-only: a pair of numbers.
    table.add_custom("pos", [this](const Literal& v, std::string* why) {
      if (!v.is_sequence() || v.items.size() != 2 || !v.items[0].is_number() || !v.items[1].is_number()) {
        *why = "pos 须是 (x, y)";
        return false;
      }
      pos = {v.items[0].number(), v.items[1].number()};
      return true;
    });
  }

  // Every field as text, to show that a bad line changed nothing.
  std::string state() const {
    std::ostringstream o;
    auto tpl = [&](const TemplateRef& t) {
      if (!t) return std::string("null");
      std::ostringstream s;
      s << t.get() << ":" << t->filename << ":" << t->threshold << ":" << t->target_pos << ":" << t->rgb;
      return s.str();
    };
    o << flag << "|" << count << "|" << rate << "|" << mode << "|";
    for (double d : span) o << d << ",";
    o << "|";
    for (int i : ids) o << i << ",";
    o << "|";
    for (const auto& s : names) o << s << ",";
    o << "|" << tpl(icon) << "|" << tpl(other) << "|";
    for (const auto& t : elements) o << tpl(t) << ",";
    o << "|";
    for (const auto& t : more) o << tpl(t) << ",";
    o << "|" << pos.first << "," << pos.second;
    return o.str();
  }
};

using testing::LogCapture;

// A list literal of n texts, or of n references to one attribute.
std::string texts(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += "'x',";
  return s + "]";
}
std::string references(const std::string& name, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += "self." + name + ",";
  return s + "]";
}
std::string templates(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += "Template('t" + std::to_string(i) + ".png'),";
  return s + "]";
}

TEST(CommandTest, GoodLinesApplyExactly) {
  struct Case {
    const char* line;
    std::function<void(const Thing&)> check;
  };
  const Case cases[] = {
      {"self.flag=True", [](const Thing& t) { EXPECT_TRUE(t.flag); }},
      {"  self.flag  =  True   # 开", [](const Thing& t) { EXPECT_TRUE(t.flag); }},
      {"\xEF\xBB\xBFself.flag=True\r", [](const Thing& t) { EXPECT_TRUE(t.flag); }},
      {"self.count=-42", [](const Thing& t) { EXPECT_EQ(t.count, -42); }},
      {"self.count = +7", [](const Thing& t) { EXPECT_EQ(t.count, 7); }},
      {"self.rate=2", [](const Thing& t) { EXPECT_EQ(t.rate, 2.0); }},
      {"self.rate=1e3", [](const Thing& t) { EXPECT_EQ(t.rate, 1000.0); }},
      {"self.rate=-.25", [](const Thing& t) { EXPECT_EQ(t.rate, -0.25); }},
      {"self.rate=self.count", [](const Thing& t) { EXPECT_EQ(t.rate, 1.0); }},
      {"self.mode='5v5排位'", [](const Thing& t) { EXPECT_EQ(t.mode, "5v5排位"); }},
      {"self.mode=\"火焰山\"", [](const Thing& t) { EXPECT_EQ(t.mode, "火焰山"); }},
      {R"(self.mode=r'C:\dir\new')", [](const Thing& t) { EXPECT_EQ(t.mode, R"(C:\dir\new)"); }},
      {R"(self.mode=r"a\"b")", [](const Thing& t) { EXPECT_EQ(t.mode, R"(a\"b)"); }},
      {R"(self.mode='it\'s\n\d')", [](const Thing& t) { EXPECT_EQ(t.mode, "it's\n\\d"); }},
      {"self.mode='50% # 不是注释' # 注释", [](const Thing& t) { EXPECT_EQ(t.mode, "50% # 不是注释"); }},
      {"self.span=[8,22]", [](const Thing& t) { EXPECT_EQ(t.span, (std::vector<double>{8, 22})); }},
      {"self.span=(8.5, 22,)", [](const Thing& t) { EXPECT_EQ(t.span, (std::vector<double>{8.5, 22})); }},
      {"self.span=[]", [](const Thing& t) { EXPECT_TRUE(t.span.empty()); }},
      {"self.ids=[1, 2, 3]", [](const Thing& t) { EXPECT_EQ(t.ids, (std::vector<int>{1, 2, 3})); }},
      {"self.names=['a', \"b\"]", [](const Thing& t) { EXPECT_EQ(t.names, (std::vector<std::string>{"a", "b"})); }},
      {"self.pos=(0.1, -0.2)", [](const Thing& t) { EXPECT_EQ(t.pos, std::make_pair(0.1, -0.2)); }},
      {"self.count=(3)", [](const Thing& t) { EXPECT_EQ(t.count, 3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Thing t;
    CommandReport r = apply_commands(t.table, {c.line}, "test", true);
    EXPECT_EQ(r.applied, 1);
    EXPECT_TRUE(r.bad.empty()) << (r.bad.empty() ? "" : r.bad[0].second);
    c.check(t);
  }
}

TEST(CommandTest, BadLinesAreReportedAndChangeNothing) {
  LogCapture log;  // keeps the expected errors off the console
  struct Case {
    std::string line;
    const char* reason;  // a part of the reason
  };
  const Case cases[] = {
      {"self.x=__import__('os')", "无法识别"},
      {"self.count=1;import os", "多余"},
      {"self.mode=os.system(\"rm\")", "无法识别"},
      {"self.mode=self.mode.upper()", "无法识别"},
      {"self.mode=f'x'", "无法识别"},
      {"self.mode=lambda: 0", "无法识别"},
      {"self.flag=True if 1 else False", "无法识别"},
      {"self.flag=True()", "无法识别"},
      {"self.a.b=1", "本对象"},
      {"print(1)", "self.属性=值"},
      {"import os", "self.属性=值"},
      {"self.count==1", "'='"},
      {"self.count+=1", "'='"},
      {"self.count", "'='"},
      {"self.nope=1", "未知属性"},
      {"self.__class__=1", "未知属性"},
      {"self.count=1.5", "类型不符"},
      {"self.count=True", "类型不符"},
      {"self.count=99999999999", "类型不符"},
      {"self.count=99999999999999999999", "超出范围"},
      {"self.count=self.rate", "类型不符"},
      {"self.rate=True", "类型不符"},
      {"self.rate=1e999", "超出范围"},
      {"self.rate=0x10", "数字格式"},
      {"self.rate=1.2.3", "数字格式"},
      {"self.flag=1", "类型不符"},
      {"self.flag=true", "无法识别"},
      {"self.mode=5", "类型不符"},
      {"self.mode='unterminated", "引号"},
      {"self.mode='a' 'b'", "无法识别"},
      {R"(self.mode='\x41')", "转义"},
      {"self.span=[8, 'x']", "类型不符"},
      {"self.span=[8 22]", "缺少"},
      {"self.span=" + std::string(40, '[') + std::string(40, ']'), "嵌套"},
      {"self.ids=[1, 2.5]", "类型不符"},
      {"self.icon=None", "类型不符"},
      {"self.icon=self.nope", "未知属性"},
      {"self.icon='icon.png'", "类型不符"},
      {"self.elements=[self.icon, 1]", "类型不符"},
      {"self.span=self.pos", "不能被引用"},
      {"self.pos=(1,)", "pos 须是"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Thing want, got;
    apply_commands(want.table, {"self.count=5", "self.flag=True"}, "test", true);
    // The template fields must stay the same objects.
    got.icon = want.icon;
    CommandReport r = apply_commands(got.table, {"self.count=5", c.line, "self.flag=True"}, "test", true);
    EXPECT_EQ(r.applied, 2);
    ASSERT_EQ(r.bad.size(), 1u);
    EXPECT_EQ(r.bad[0].first, 2);
    EXPECT_NE(r.bad[0].second.find(c.reason), std::string::npos) << r.bad[0].second;
    EXPECT_EQ(got.state(), want.state());
  }
}

// A daily window takes exactly two hours, as a list or a tuple, integers or
// reals; anything else is refused and leaves the window as it was.
TEST(CommandTest, AnHourWindowIsExactlyTwoHours) {
  LogCapture log;
  struct Case {
    std::string value;
    std::vector<double> after;  // the default {0.1, 23.9} when refused
  } cases[] = {
      {"[8, 22.5]", {8, 22.5}}, {"(23, 1)", {23, 1}},        {"[8]", {0.1, 23.9}},
      {"[8, 22, 23]", {0.1, 23.9}}, {"[]", {0.1, 23.9}},     {"['8', 22]", {0.1, 23.9}},
      {"[True, 22]", {0.1, 23.9}}, {"8", {0.1, 23.9}},       {"[[8], 22]", {0.1, 23.9}},
  };
  for (const auto& c : cases) {
    std::vector<double> window{0.1, 23.9};
    AttributeTable table;
    table.add_hour_window("对战时间", &window);
    CommandReport r = apply_commands(table, {"self.对战时间=" + c.value}, "test", true);
    EXPECT_EQ(window, c.after) << c.value;
    const bool refused = c.after == std::vector<double>{0.1, 23.9};
    ASSERT_EQ(r.bad.size(), refused ? 1u : 0u) << c.value;
    if (refused) {
      EXPECT_NE(r.bad[0].second.find("两个小时数"), std::string::npos) << r.bad[0].second;
    }
  }
}

TEST(CommandTest, TemplateLiterals) {
  LogCapture log;  // keeps the expected errors off the console
  Thing t;
  CommandReport r = apply_commands(t.table,
      {"self.icon=Template(r\"tpl1.png\", record_pos=(0.1, -0.2), resolution=(1280, 720))",
       "self.other=Template('tpl2.png', rgb=True, target_pos=3, threshold=0.9, record_pos=[1, 0])",
       "self.more=[Template('tpl3.png', record_pos=None, threshold=1,)]"},
      "test", true);
  EXPECT_EQ(r.applied, 3);
  ASSERT_TRUE(t.icon && t.other && t.more.size() == 1);
  EXPECT_EQ(t.icon->filename, "tpl1.png");
  EXPECT_EQ(t.icon->record_pos, std::make_pair(0.1, -0.2));
  EXPECT_EQ(t.icon->resolution, std::make_pair(1280, 720));
  EXPECT_EQ(t.icon->threshold, 0.7);
  EXPECT_EQ(t.icon->target_pos, 5);
  EXPECT_FALSE(t.icon->rgb);
  EXPECT_EQ(t.other->record_pos, std::make_pair(1.0, 0.0));
  EXPECT_EQ(t.other->resolution, std::make_pair(960, 540));
  EXPECT_EQ(t.other->threshold, 0.9);
  EXPECT_EQ(t.other->target_pos, 3);
  EXPECT_TRUE(t.other->rgb);
  EXPECT_FALSE(t.more[0]->record_pos.has_value());
  EXPECT_EQ(t.more[0]->threshold, 1.0);

  const std::pair<const char*, const char*> bad[] = {
      {"Template()", "文件名"},
      {"Template(1)", "文件名"},
      {"Template(record_pos=(0, 0))", "文件名"},
      {"Template(threshold=0.9, 'a.png')", "不带参数名"},
      {"Template('a.png', 'b.png')", "不带参数名"},
      {"Template('a.png', threshold=0.8, threshold=0.9)", "重复"},
      {"Template('a.png', filename='b.png')", "没有参数"},
      {"Template('a.png', threshold=1.5)", "threshold"},
      {"Template('a.png', target_pos=0)", "target_pos"},
      {"Template('a.png', target_pos=10)", "target_pos"},
      {"Template('a.png', target_pos=5.0)", "target_pos"},
      {"Template('a.png', resolution=(0, 540))", "resolution"},
      {"Template('a.png', resolution=(960.0, 540))", "resolution"},
      {"Template('a.png', record_pos=(1, 2, 3))", "record_pos"},
      {"Template('a.png', rgb=1)", "rgb"},
      {"Template('a.png'", "缺少"},
      {"Template('a.png').filename", "无法识别"},
      {"Template", "无法识别"},
      {"Template('a/b.png')", "路径"},
      {"Template('/etc/passwd')", "路径"},
      {R"(Template(r'..\b.png'))", "路径"},
      {R"(Template('C:\\x.png'))", "路径"},
      {"Template('..')", "路径"},
      {"Template('.')", "路径"},
      {"Template('')", "路径"},
  };
  for (const auto& [literal, reason] : bad) {
    SCOPED_TRACE(literal);
    Thing u;
    std::string before = u.state();
    CommandReport r = apply_commands(u.table, {std::string("self.icon=") + literal}, "test", true);
    ASSERT_EQ(r.bad.size(), 1u);
    EXPECT_NE(r.bad[0].second.find(reason), std::string::npos) << r.bad[0].second;
    EXPECT_EQ(u.state(), before);
  }
}

TEST(CommandTest, ReferencesShareTemplatesAsPythonDoes) {
  Thing t;
  TemplateRef first = t.icon;
  CommandReport r = apply_commands(t.table,
      {"self.other = self.icon",
       "self.elements = [self.icon, Template('tpl9.png', record_pos=(0.1, 0.2)), self.other]",
       "self.more = self.elements",
       "self.icon = Template('tpl10.png')"},
      "test", true);
  EXPECT_EQ(r.applied, 4);
  EXPECT_EQ(t.other, first);  // one object, not a copy
  ASSERT_EQ(t.elements.size(), 3u);
  EXPECT_EQ(t.elements[0], first);
  EXPECT_EQ(t.elements[2], first);
  EXPECT_EQ(t.elements[1]->filename, "tpl9.png");
  EXPECT_EQ(t.more, t.elements);  // the same member objects
  // Rebinding a name leaves what was shared from it alone.
  EXPECT_EQ(t.icon->filename, "tpl10.png");
  EXPECT_EQ(t.elements[0], first);
  // A field changed through one holder is seen through the other.
  t.other->threshold = 0.95;
  EXPECT_EQ(t.elements[0]->threshold, 0.95);
}

TEST(CommandTest, OpenModeTakesNewTemplatesAndLists) {
  LogCapture log;  // keeps the expected errors off the console
  Thing t;
  NewEntries extra;
  std::vector<std::string> lines = {
      "self.新图 = Template('tplnew.png', record_pos=(0.0, 0.1))",
      "self.新列表 = [self.新图, self.icon]",
      "self.other = self.新图",
      "self.新数 = 1",
      "self.新图2 = [self.新图, 'x.png']",
      "self.改列表 = Template('a.png')",
      "self.改列表 = [self.新图]",
  };
  CommandReport closed = apply_commands(t.table, lines, "test", true);
  EXPECT_EQ(closed.applied, 0);

  t.table.accept_new_templates(&extra);
  CommandReport r = apply_commands(t.table, lines, "test", true);
  EXPECT_EQ(r.applied, 5);
  ASSERT_EQ(r.bad.size(), 2u);
  EXPECT_EQ(r.bad[0].first, 4);
  EXPECT_EQ(r.bad[1].first, 5);
  ASSERT_EQ(extra.templates.count("新图"), 1u);
  EXPECT_EQ(extra.templates["新图"]->filename, "tplnew.png");
  EXPECT_EQ(t.other, extra.templates["新图"]);
  EXPECT_EQ(extra.lists["新列表"], (TemplateList{extra.templates["新图"], t.icon}));
  // A name moves between the two kinds when it is assigned again.
  EXPECT_EQ(extra.templates.count("改列表"), 0u);
  EXPECT_EQ(extra.lists["改列表"], (TemplateList{extra.templates["新图"]}));
  EXPECT_EQ(extra.templates.count("新数") + extra.lists.count("新数"), 0u);
  EXPECT_EQ(extra.lists.count("新图2"), 0u);
}

TEST(CommandTest, ResultEchoAndErrorLines) {
  LogCapture log;
  Thing t;
  const std::vector<std::string> lines = {"# 注释", "self.nope=1", "", "self.count=3"};
  EXPECT_TRUE(run_class_command(t.table, lines, false, false, "VEXA.0.运行模式.txt"));
  EXPECT_FALSE(run_class_command(t.table, lines, true, true, "VEXA.0.运行模式.txt"));
  EXPECT_TRUE(run_class_command(t.table, {"self.count=4"}, true, true));
  EXPECT_TRUE(run_class_command(t.table, {}, false, true));
  EXPECT_TRUE(run_class_command(t.table, {""}, false, true));
  EXPECT_EQ(t.count, 4);

  std::string text = log.text();
  // Two runs of the bad line, each naming the file, the line and the reason.
  size_t first = text.find("VEXA.0.运行模式.txt 第2行");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("VEXA.0.运行模式.txt 第2行", first + 1), std::string::npos);
  EXPECT_NE(text.find("未知属性 self.nope"), std::string::npos);
  // Only the first run echoes what it applied.
  EXPECT_NE(text.find("self.count=3"), std::string::npos);
  EXPECT_EQ(text.find("self.count=4"), std::string::npos);
}

TEST(CommandTest, CommandFile) {
  LogCapture log;
  testing::TempDir dir;
  Thing t;
  std::string before = t.state();
  EXPECT_TRUE(run_command_file(t.table, dir.file("missing.txt"), false, true));
  EXPECT_EQ(t.state(), before);

  std::string path = dir.file("VEXA.图片更新.txt");
  ASSERT_TRUE(write_file_atomic(path, "self.count=8\r\nself.span=[8, 22]\r\nself.count=oops\r\n"));
  EXPECT_FALSE(run_command_file(t.table, path, true, true));
  EXPECT_EQ(t.count, 8);
  EXPECT_EQ(t.span, (std::vector<double>{8, 22}));
  EXPECT_NE(log.text().find(path + " 第3行"), std::string::npos);
}

// Values that would cost too much are refused while they are built: a long
// line, references that copy a long list many times, a huge text. Each is
// reported with the file and line, the other lines apply, and nothing of the
// refused line is applied.
TEST(CommandTest, LineValuesPastTheBudgetAreRefused) {
  LogCapture log;
  struct Case { std::string line; const char* reason; };
  const Case cases[] = {
      {"self.names=" + texts(20000), "值太大"},
      {"self.elements=" + references("more", 200), "值太大"},   // 200 copies of 500 templates
      {"self.mode='" + std::string(2 << 20, 'a') + "'", "值太大"},
      {"self.more=" + templates(6000), "值太大"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    Thing want, got;
    const std::vector<std::string> before = {"self.more=" + templates(500), "self.count=5"};
    apply_commands(want.table, before, "test", true);
    apply_commands(got.table, before, "test", true);
    got.icon = want.icon;
    for (size_t i = 0; i < want.more.size(); ++i) got.more[i] = want.more[i];  // the same objects
    CommandReport r = apply_commands(got.table, {c.line, "self.flag=True"}, "big.txt", true);
    EXPECT_EQ(r.applied, 1);
    ASSERT_EQ(r.bad.size(), 1u);
    EXPECT_EQ(r.bad[0].first, 1);
    EXPECT_NE(r.bad[0].second.find(c.reason), std::string::npos) << r.bad[0].second;
    want.flag = true;
    EXPECT_EQ(got.state(), want.state());
  }
  // The message shows the start of a long line, not all of it.
  std::string text = log.text();
  EXPECT_NE(text.find("big.txt 第1行未执行"), std::string::npos);
  EXPECT_LT(text.size(), 100000u);
}

// A file whose lines together cost too much: the lines past the budget are
// left out with one message, and the ones before it applied.
TEST(CommandTest, FilePastItsBudgetStopsApplying) {
  LogCapture log;
  Thing t;
  std::vector<std::string> lines = {"self.count=2", "self.more=" + templates(1000)};
  for (int i = 0; i < 200; ++i) lines.push_back("self.names=" + texts(9000));
  lines.push_back("self.count=3");
  CommandReport r = apply_commands(t.table, lines, "many.txt", true);
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.more.size(), 1000u);
  EXPECT_EQ(t.names.size(), 9000u);
  ASSERT_FALSE(r.bad.empty());
  EXPECT_EQ(r.bad.back().first, static_cast<int>(lines.size()));
  EXPECT_NE(r.bad.back().second.find("文件的值太多"), std::string::npos);
  EXPECT_LT(r.applied, 20);
  std::string text = log.text();
  size_t told = text.find("文件的值太多");
  ASSERT_NE(told, std::string::npos) << text;
  EXPECT_EQ(text.find("文件的值太多", told + 1), std::string::npos);
}

// The amplified file ends in a refusal, not in an allocation failure: a
// child capped at 1.5 GB reads a file whose every line would copy a list of
// a thousand templates ten thousand times, and ends on its own.
TEST(CommandTest, AmplifiedFileIsRefusedUnderAMemoryCap) {
  LogCapture log;
  testing::TempDir dir;
  std::string text = "self.more=" + templates(1000) + "\n";
  for (int i = 0; i < 3; ++i) text += "self.elements=" + references("more", 10000) + "\n";
  const std::string path = dir.file("VEXA.图片更新.txt");
  ASSERT_TRUE(write_file_atomic(path, text));
  int status = testing::RunUnderMemoryCap(testing::kTestMemoryCap, [&] {
    Thing t;
    CommandReport r = apply_commands(t.table, readfile(path), path, true);
    bool refused = r.bad.size() == 3 && r.bad[0].second.find("值太大") != std::string::npos;
    return refused && t.more.size() == 1000 && t.elements.empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// Control bytes of a bad line cannot fake log entries or drive the terminal.
TEST(CommandTest, BadLinesAreLoggedWithControlBytesEscaped) {
  LogCapture log;
  Thing t;
  std::string line = "self.nope=1 \x1b[2J\r\n[12-15 10:00:00] fake";
  line += '\0';
  line += '\x7f';
  apply_commands(t.table, {line}, "ctl\x1b.txt", true);
  std::string text = log.text();
  EXPECT_NE(text.find("ctl\\x1b.txt 第1行未执行"), std::string::npos) << text;
  EXPECT_NE(text.find("\\x1b[2J\\x0d\\x0a[12-15 10:00:00] fake\\x00\\x7f"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // One entry, one line (after the line that names the day).
  const size_t day = text.find(" ====\n");
  const std::string entries = day == std::string::npos ? text : text.substr(day + 6);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace tapforge
