// Polynomials in three positions and three momenta whose coefficients are
// complex constants or complex series sampled at fixed instants.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavex::normal_form {

// Exponents of q1, q2, q3, p1, p2, p3; index i and i + 3 form a canonical pair.
using MonomialKey = std::array<std::int64_t, 6>;

// Coefficient samples; std::complex<double> is laid out as (re, im), so a
// series is the flat interleaved array of doubles the exchange format uses.
using CSeries = std::vector<std::complex<double>>;

struct MonomialKeyHash {
  std::size_t operator()(const MonomialKey& k) const noexcept {
    // Each exponent word goes through the splitmix64 finaliser (Steele,
    // Lea & Flood, OOPSLA 2014) before it is folded in, so that keys that
    // differ by one unit in any exponent land in unrelated buckets.
    std::uint64_t h = 0;
    for (std::int64_t e : k) {
      std::uint64_t x = static_cast<std::uint64_t>(e) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
      x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
      h ^= x ^ (x >> 31);
    }
    return static_cast<std::size_t>(h);
  }
};

// std::array compares lexicographically as signed integers: the key order.
using PolyMap = std::unordered_map<MonomialKey, CSeries, MonomialKeyHash>;
using OrderedPolyMap = std::map<MonomialKey, CSeries>;
using Term = std::pair<MonomialKey, CSeries>;
using TermList = std::vector<Term>;

// Hamiltonian or generators by total degree.
using DegreeMap = std::unordered_map<std::int64_t, PolyMap>;

// NOTE: six 64-bit exponents can sum past 64 bits; the degree is formed in
// 128 bits so that no comparison of degrees ever wraps.
__extension__ using WideDegree = __int128;

inline WideDegree wide_degree(const MonomialKey& k) {
  WideDegree d = 0;
  for (std::int64_t e : k) d += e;
  return d;
}

// The degree, or nothing when it leaves the 64-bit range.
inline std::optional<std::int64_t> checked_degree(const MonomialKey& k) {
  const WideDegree d = wide_degree(k);
  if (d > std::numeric_limits<std::int64_t>::max() || d < std::numeric_limits<std::int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(d);
}

// The degree of a key whose exponents are known to sum inside 64 bits.
inline std::int64_t total_degree(const MonomialKey& k) { return static_cast<std::int64_t>(wide_degree(k)); }

// The key in debug list form, e.g. [1, 0, 0, 0, 0, 2].
inline std::string key_debug(const MonomialKey& k) {
  std::string s = "[";
  for (std::size_t i = 0; i < 6; ++i) {
    if (i != 0) s += ", ";
    s += std::to_string(k[i]);
  }
  return s + "]";
}

// True when every double of the series is exactly zero (a NaN is non-zero).
inline bool all_zero_doubles(const CSeries& s) {
  for (const auto& c : s) {
    if (c.real() != 0.0 || c.imag() != 0.0) return false;
  }
  return true;
}

}  // namespace tavex::normal_form
