// Bounded simulated-binary crossover and polynomial mutation of NSGA-II
// (Deb & Agrawal, Complex Systems 9, 1995; Deb & Goyal 1996), every random
// number supplied by the caller as a draw at a fixed position.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace tavex::nsga2 {

struct VariationParams {
  double crossover_prob = 0.0;  // a pair is crossed unless its draw exceeds this
  double eta_c = 0.0;           // SBX distribution index
  double mutation_prob = 0.0;   // a gene is mutated unless its draw exceeds this
  double eta_m = 0.0;           // polynomial-mutation distribution index
};

// Draw lists: per pair (P = N/2 values), per gene of each pair (P·n) and per
// gene of each child (N·n), indexed pair- or child-major.
struct VariationDraws {
  std::vector<double> crossover;
  std::vector<double> gene;
  std::vector<double> beta;
  std::vector<double> swap;
  std::vector<double> mutation;
  std::vector<double> mutation_value;
};

// Length check of one draw list: "{name} must contain {expected} values, got {actual}".
Status<> validate_draws(std::size_t actual, std::size_t expected, const char* name);

// Children of `parents` (each of lo.size() genes): SBX of consecutive pairs,
// then polynomial mutation of every child. Errors carry the caller's
// ValueError text; a distribution index not above −1, a parent gene that is
// not finite, a gene with lo > hi or a NaN bound that would be crossed or
// mutated, or with an infinite bound or width that would be mutated, and a
// parent gene outside its bounds that would be crossed or mutated (unless
// lo == hi), and a crossed pair whose genes differ by more than the largest
// double are refused before any variation; a draw outside [0, 1] (or not
// finite) is refused where it is read, and the first one read names the
// failure. A draw that is never read may hold anything.
Result<std::vector<std::vector<double>>> vary(const std::vector<std::vector<double>>& parents,
                                              const std::vector<double>& lo,
                                              const std::vector<double>& hi,
                                              const VariationParams& params,
                                              const VariationDraws& draws);

}  // namespace tavex::nsga2
