// Time-periodic center-manifold and partial normal-form reduction of a
// saddle × centre × centre Hamiltonian by successive Lie-transform steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/normal_form/homological.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

// Largest truncation degree a reduction accepts.
inline constexpr std::int64_t kMaxReductionOrder = 1024;

struct ReductionInput {
  std::vector<double> tlist;
  double lam = 0.0;
  double wp = 0.0;
  double wv = 0.0;
  std::int64_t max_order = 1;
  std::vector<StepKind> steps;
  std::vector<std::string> step_names;
  std::vector<MonomialKey> higher_keys;
  std::vector<std::vector<double>> higher_coefs;
};

struct GeneratorEntry {
  std::size_t step;  // index into the step names
  std::int64_t degree;
  MonomialKey key;
  CSeries series;
};

struct ReductionResult {
  std::vector<GeneratorEntry> generators;
  std::vector<MonomialKey> h_keys;
  std::vector<std::vector<double>> h_coefs;
  double pre_coupling = 0.0;
};

// The error text when tlist is not an increasing, equally spaced grid (the
// samples of one period without its end point), nothing when it is.
std::optional<std::string> check_period_grid(const std::vector<double>& tlist);

// The bytes a reduction to max_order over n samples needs at least: the
// Lie series of a step carry the Hamiltonian into every monomial of degree
// up to max_order, C(max_order + 6, 6) of them in six variables, each a key
// and n complex samples.
double reduction_bytes(std::int64_t max_order, std::size_t n);

// Whether a step can carry the Hamiltonian past its quadratic part: only a
// term of degree 3 … max_order with a non-zero sample is ever removed and
// gives a generator that brackets; without one every step leaves H as it is.
bool reduction_can_grow(const std::vector<MonomialKey>& keys,
                        const std::vector<std::vector<double>>& coefs, std::int64_t max_order);

// Largest |c| over terms coupling the hyperbolic pair to the centre pairs
// (k0 ≠ k3 with some centre exponent); NaN samples are ignored.
double coupling_measure(const std::vector<MonomialKey>& keys,
                        const std::vector<std::vector<double>>& coefs);

// Quadratic part plus the higher terms of degree 1 … max_order; fails on a
// coefficient row that is neither 1 nor N samples long.
Result<DegreeMap> assemble_hamiltonian(const ReductionInput& in);

// Arguments are checked by the caller; fails only as assemble_hamiltonian.
Result<ReductionResult> center_manifold_reduce(const ReductionInput& in);

}  // namespace tavex::normal_form
