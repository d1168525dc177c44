// The flat exchange form of a polynomial: exponent rows, interleaved
// (re, im) coefficient samples and the sample count per coefficient.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/normal_form/bracket.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

struct PolyTriple {
  std::vector<MonomialKey> pows;
  std::vector<double> coefs_flat;
  std::uint64_t series_len = 1;
};

// One exponent row to a key; any length but six is refused.
Result<MonomialKey> parse_pow(const std::vector<long long>& row);

// Triple to terms in input order, duplicates kept, values not inspected.
Result<TermList> parse_poly(const std::vector<std::vector<long long>>& pows,
                            const std::vector<double>& coefs_flat, std::uint64_t series_len);

// Non-empty ordered map to the triple, in key order.
PolyTriple pack_poly(const OrderedPolyMap& map);

// The zero polynomial: one all-zero key with a zero series.
PolyTriple zero_poly(std::uint64_t series_len);

// The ordered form of a map, or the zero polynomial when it is empty.
PolyTriple pack_or_zero(const PolyMap& map, std::uint64_t series_len);

// Indices of the entries of a bracket whose doubles are not all zero, in key
// order: the rows the writer emits (none left: the zero polynomial).
std::vector<std::size_t> bracket_rows(const BracketSum& sum);

}  // namespace tavex::normal_form
