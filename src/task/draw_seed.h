// The seed of a node's random draws (battle moves). TAPFORGE_SEED, a decimal
// number, fixes it so that a run can be replayed; without it the system picks
// one. The node number is mixed in, so the nodes of one run draw differently
// from the same seed, and each node replays its own draws.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

namespace kelvane {

struct DrawSeed {
  uint64_t value = 0;
  bool from_environment = false;
  std::string refused;  // a TAPFORGE_SEED that is not a decimal number, else empty
};

// A seed text: decimal digits that fit in 64 bits, nothing else.
std::optional<uint64_t> parse_seed(const std::string& text);
// TAPFORGE_SEED when it is set and valid, else a seed from the system.
DrawSeed choose_draw_seed();
// The generator of node `node` for seed `seed`.
void seed_draws(std::mt19937& rng, uint64_t seed, int node);

}  // namespace kelvane
