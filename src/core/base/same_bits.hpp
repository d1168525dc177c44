// Bitwise equality of doubles and of arrays of them: an iteration whose
// unknowns come back bit for bit as they were can only repeat itself.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace tavex {

// NOTE: unlike ==, a signed zero that flipped or a NaN counts as a change.
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

template <std::size_t N>
bool same_bits(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!same_bits(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace tavex
