// Whether a run of values is finite: the test every core makes of the
// states, derivatives and inputs it reads.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace tavex {

// NOTE: one pass without an early exit, which the compiler can vectorise:
// the hot evaluators check their result on every call, and a run's state is
// finite all but once.
inline bool all_finite(const double* y, std::size_t n) {
  bool finite = true;
  constexpr double kLargest = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < n; ++i) finite &= std::abs(y[i]) <= kLargest;
  return finite;
}

}  // namespace tavex
