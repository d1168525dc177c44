// A real polynomial Hamiltonian rewritten under the linear substitution
// X = B(t_m)·Y at each of M samples, by multinomial expansion.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

struct QfProjection {
  std::vector<MonomialKey> keys;             // union over samples, key order
  std::vector<std::vector<double>> coefs;    // one row per sample, one value per key
};

// Compositions of e over s slots with multinomial weights, lexicographic in
// the leading slots, the last slot taking the remainder; false when a
// binomial coefficient leaves 64 bits (nothing is then usable).
bool enumerate_combos(std::size_t depth, std::uint64_t remaining, std::size_t slots,
                      std::vector<std::uint64_t>& work,
                      std::vector<std::pair<std::vector<std::uint64_t>, double>>& out,
                      double weight);

// The monomials that expanding term k under one sample b produces: the
// product over its variables of the ways to spread each exponent over the
// columns its row of B uses, or, when the rows share columns, at most the
// monomials of the term's degree in the columns used (0 when a row it needs
// is zero). Exact when the rows use disjoint or identical columns.
double expansion_terms(const MonomialKey& k, const std::array<double, 36>& b);

// Σ over samples of the largest expansion of one term: the entries the
// sample maps hold at least.
double projection_terms(const std::vector<MonomialKey>& keys,
                        const std::vector<std::array<double, 36>>& b_seq);

// The bytes the projection holds at its peak for each entry that
// projection_terms counts: the entry's node in its sample's hash map (the
// chain link and the key–value pair, in a heap block with the allocator's
// size word, rounded to its 16-byte granule), the bucket slot the map keeps
// per entry at load factor 1, and the entry's coefficient in the result
// rows, built while every sample map is still held.
std::size_t projection_entry_bytes();

// Keys must hold non-negative exponents (the caller checks); each b row is
// the 36 row-major entries of B(t_m). Fails, naming the term, when an
// exponent of the expansion or a binomial coefficient leaves 64 bits.
Result<QfProjection> project_hamiltonian_qf(const std::vector<MonomialKey>& keys,
                                            const std::vector<double>& coefs,
                                            const std::vector<std::array<double, 36>>& b_seq);

}  // namespace tavex::normal_form
