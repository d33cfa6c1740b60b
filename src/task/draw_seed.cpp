#include "draw_seed.h"

#include <charconv>
#include <cstdlib>

namespace kelvane {

std::optional<uint64_t> parse_seed(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || at != end) return std::nullopt;
  return v;
}

DrawSeed choose_draw_seed() {
  DrawSeed s;
  if (const char* env = std::getenv("TAPFORGE_SEED"); env && *env) {
    if (auto v = parse_seed(env)) {
      s.value = *v;
      s.from_environment = true;
      return s;
    }
    s.refused = env;
  }
  std::random_device system;
  s.value = (static_cast<uint64_t>(system()) << 32) | system();
  return s;
}

void seed_draws(std::mt19937& rng, uint64_t seed, int node) {
  // seed_seq spreads all three words over the generator's whole state, so
  // seeds and nodes that differ by one still start far apart.
  std::seed_seq words{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                      static_cast<uint32_t>(node)};
  rng.seed(words);
}

}  // namespace kelvane
