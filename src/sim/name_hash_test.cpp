#include "name_hash.h"

#include <gtest/gtest.h>

namespace kelvane::sim {
namespace {

// Backgrounds and template images are drawn from these numbers: a change
// here redraws every image, so the values are pinned.
TEST(NameHash, GivesTheSameNumbersAsEver) {
  constexpr uint64_t kTemplateBasis = 1469598103934665603ull;
  struct Case {
    const char* name;
    uint32_t narrow;  // from kFnvBasis32: the published FNV-1a values
    uint64_t wide;    // from the template images' starting value
  } cases[] = {
      {"", 0x811c9dc5u, 0x14650fb0739d0383ull},
      {"a", 0xe40c292cu, 0x44bd8ad473cd9906ull},
      {"foobar", 0xbf9cf968u, 0x88fad7c0a8ff07f2ull},
      {"登录", 0xbad2af27u, 0x641f2a7e4c8d9565ull},
      {"tpl1692947242096.png", 0x0d13015du, 0xc1a8c0a595103aefull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fnv1a<uint32_t>(c.name, kFnvBasis32), c.narrow) << c.name;
    EXPECT_EQ(fnv1a<uint64_t>(c.name, kTemplateBasis), c.wide) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::sim
