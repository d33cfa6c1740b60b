#include "value.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tapforge {
namespace {

TEST(ValueTest, RoundTripKeepsTypes) {
  Value m = Value::map();
  m["text that looks like a real"] = "2.100000";
  m["text that looks like a bool"] = "True";
  m["empty text"] = "";
  m["int"] = 2;
  m["real"] = 2.0;
  m["neg"] = -0.25;
  m["bool"] = true;
  m["none"] = Value();
  m["pos"] = Value::pair(0.1, -0.2);
  m["nested"] = Value(Value::List{Value(1), Value("a b"), Value::List{Value(true)}});
  m[Value(7)] = "int key";
  m["中文键.大厅判断"] = "值";
  std::string err;
  auto back = parse_yaml(to_yaml(m), &err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(*back, m) << to_yaml(m);
  EXPECT_TRUE((*back)["real"].is_real());
  EXPECT_TRUE((*back)["int"].is_int());
  EXPECT_EQ((*back)["text that looks like a real"].as_text(), "2.100000");
}

TEST(ValueTest, ReadsHandWrittenScalars) {
  std::string err;
  auto v = parse_yaml("a: 1\nb: 1.5\nc: True\nd: ~\ne: hello\nf: '3'\ng: [1, 2.0]\nh: 1e3\n", &err);
  ASSERT_TRUE(v) << err;
  EXPECT_EQ((*v)["a"], Value(1));
  EXPECT_EQ((*v)["b"], Value(1.5));
  EXPECT_EQ((*v)["c"], Value(true));
  EXPECT_TRUE((*v)["d"].is_none());
  EXPECT_EQ((*v)["e"], Value("hello"));
  EXPECT_EQ((*v)["f"], Value("3"));
  EXPECT_EQ((*v)["g"].as_list()[1], Value(2.0));
  EXPECT_EQ((*v)["h"], Value(1000.0));
}

TEST(ValueTest, MalformedYamlNamesTheLine) {
  std::string err;
  EXPECT_FALSE(parse_yaml("a: 1\nb: [1, 2\nc: 3\n", &err));
  EXPECT_NE(err.find("line"), std::string::npos) << err;
  EXPECT_FALSE(parse_yaml("a: 1\n  - b: : :\n", &err));
}

TEST(ValueTest, MapKeepsInsertionOrderAndErases) {
  Value m = Value::map();
  m["z"] = 1;
  m["a"] = 2;
  m["m"] = 3;
  EXPECT_TRUE(m.erase("a"));
  EXPECT_FALSE(m.erase("a"));
  EXPECT_EQ(to_yaml(m), "z: 1\nm: 3\n");
}

using testing::AliasBomb;

TEST(ValueTest, RefusesKeysGivenTwiceAndDocumentsPastTheBudget) {
  struct Case { std::string yaml; const char* says; };
  const Case cases[] = {
      {"{0: A, 0: B}\n", "key 0 is given twice"},
      {"{0: A, \"0\": B}\n", "is given twice"},            // one node to a user
      {"a: 1\nb: 2\na: 3\n", "line 3: the key \"a\" is given twice"},
      {"LINK_dict: {0: x}\nLINK_dict: {1: y}\n", "\"LINK_dict\" is given twice"},
      {"outer: {inner: 1, inner: 2}\n", "\"inner\" is given twice"},
      {AliasBomb(9), "expands past"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(parse_yaml(c.yaml, &err)) << c.yaml;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.yaml << " said: " << err;
  }
  // Aliases that stay small are fine, and so are equal keys in two mappings.
  std::string err;
  auto v = parse_yaml(AliasBomb(3) + "m1: {k: 1}\nm2: {k: 2}\n", &err);
  ASSERT_TRUE(v) << err;
  EXPECT_EQ((*v)["l3"].as_list()[9].as_list()[9].as_list()[9].as_list().size(), 10u);
}

// The refusal comes before the copy grows: a child capped at 1.5 GB of
// address space reads the bomb, says no and ends on its own.
TEST(ValueTest, AliasBombIsRefusedUnderAMemoryCap) {
  const std::string bomb = AliasBomb(12);
  ASSERT_LT(bomb.size(), 1000u);
  int status = testing::RunUnderMemoryCap(testing::kTestMemoryCap, [&] {
    std::string err;
    auto v = parse_yaml(bomb, &err);
    return !v && err.find("expands past") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(ValueTest, LargeMappingLoadsWholeAndInOrder) {
  std::string doc;
  const int n = 100000;
  for (int i = 0; i < n; ++i) doc += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  std::string err;
  auto v = parse_yaml(doc, &err);
  ASSERT_TRUE(v) << err;
  ASSERT_EQ(v->size(), static_cast<size_t>(n));
  EXPECT_EQ(v->as_map().front().first, Value("key0"));
  EXPECT_EQ(v->as_map().back().second, Value(n - 1));
}

}  // namespace
}  // namespace tapforge
