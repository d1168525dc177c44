// The canonical Poisson bracket Σ_i (∂f/∂q_i ∂g/∂p_i − ∂f/∂p_i ∂g/∂q_i) of
// two term lists, accumulated in one open-addressing table over a flat
// coefficient store: the shared kernel of the algebra entry point and the
// Lie-transform step.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/result.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

// One term taking part in a bracket; the samples are borrowed.
struct BracketTerm {
  MonomialKey key;
  const std::complex<double>* samples;
  std::size_t length;
};

// How contributions are summed.
// exchange: a new key starts from zeros and every contribution is added as
//   (factor, 0)·P, the full complex product, so infinities and NaNs travel
//   as they would in complex arithmetic.
// lie: a contribution factor·P whose samples all have modulus 0 is dropped;
//   a new key takes the first contribution as it is.
enum class BracketForm { exchange, lie };

// Keys in the order of their first contribution, each with its samples.
struct BracketSum {
  std::vector<MonomialKey> keys;
  std::vector<std::size_t> offsets;  // start of each key's samples in coefs
  std::vector<std::size_t> lengths;
  std::vector<std::complex<double>> coefs;

  std::size_t size() const { return keys.size(); }
  const std::complex<double>* samples(std::size_t i) const { return coefs.data() + offsets[i]; }
};

// Terms are paired in input order (f outer, g inner, pairs i = 0, 1, 2), so
// every key receives its contributions in a fixed order. Fails when a target
// exponent leaves the 64-bit range.
Result<BracketSum> bracket_sum(const std::vector<BracketTerm>& f,
                               const std::vector<BracketTerm>& g, BracketForm form);

}  // namespace tavex::normal_form
