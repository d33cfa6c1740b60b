// The seed of a node's draws: what TAPFORGE_SEED may hold, that nodes of one
// seed draw apart, and that the seed a task logs replays its draws.
#include "draw_seed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "task_test_fixture.h"

namespace kelvane {
namespace {

std::vector<uint32_t> first_draws(std::mt19937& rng) {
  std::vector<uint32_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(rng());
  return out;
}

TEST(DrawSeedTest, OnlyDecimalDigitsThatFitMakeASeed) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"seven", std::nullopt},
  };
  for (auto [text, want] : cases) EXPECT_EQ(parse_seed(text), want) << '"' << text << '"';
}

TEST(DrawSeedTest, NodesOfOneSeedDrawApartAndEachReplays) {
  std::mt19937 a, b, c, d;
  seed_draws(a, 7, 0);
  seed_draws(b, 7, 0);
  seed_draws(c, 7, 1);
  seed_draws(d, 8, 0);
  const auto first = first_draws(a);
  EXPECT_EQ(first, first_draws(b));
  EXPECT_NE(first, first_draws(c));
  EXPECT_NE(first, first_draws(d));
}

class DrawSeedTaskTest : public testing::TaskFixture {
 protected:
  ~DrawSeedTaskTest() override { unsetenv("TAPFORGE_SEED"); }
  std::vector<int> draws(vexa_task& t) {
    std::vector<int> out;
    for (int i = 0; i < 10; ++i) out.push_back(t.randint(0, 1000000));
    return out;
  }
};

TEST_F(DrawSeedTaskTest, TheLoggedSeedReplaysTheTasksDraws) {
  // From the system: the line tells how to replay.
  unsetenv("TAPFORGE_SEED");
  auto task = make_task();
  const auto drawn = draws(*task);
  std::smatch m;
  const std::string text = log();
  ASSERT_TRUE(std::regex_search(text, m, std::regex("随机数种子: (\\d+) \\(来自系统, 重放请设 TAPFORGE_SEED=(\\d+)\\)")))
      << text;
  EXPECT_EQ(m[1], m[2]);
  const std::string seed = m[1];

  clear_log();
  setenv("TAPFORGE_SEED", seed.c_str(), 1);
  auto again = make_task();
  EXPECT_EQ(draws(*again), drawn);
  EXPECT_TRUE(logged("随机数种子: " + seed + " (来自TAPFORGE_SEED)")) << log();

  // A seed that is no number is refused, said so, and the system picks one.
  clear_log();
  setenv("TAPFORGE_SEED", "12ab", 1);
  auto refused = make_task();
  EXPECT_TRUE(logged("TAPFORGE_SEED 不是非负整数, 改用系统种子: 12ab")) << log();
  EXPECT_TRUE(logged("来自系统, 重放请设 TAPFORGE_SEED="));
}

}  // namespace
}  // namespace kelvane
