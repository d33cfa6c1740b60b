// A stable hash of a name: FNV-1a over its bytes. Unlike std::hash it is the
// same in every build and with every standard library, so whatever is drawn
// from a name (a background, a template's shapes) comes out the same anywhere.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kelvane::sim {

inline constexpr uint32_t kFnvBasis32 = 2166136261u;

// Word is uint32_t or uint64_t; `basis` is the value the hash starts from.
template <typename Word>
constexpr Word fnv1a(std::string_view bytes, Word basis) {
  static_assert(std::is_same_v<Word, uint32_t> || std::is_same_v<Word, uint64_t>);
  constexpr Word prime = sizeof(Word) == 8 ? static_cast<Word>(1099511628211ull) : static_cast<Word>(16777619u);
  Word h = basis;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= prime;
  }
  return h;
}

}  // namespace kelvane::sim
