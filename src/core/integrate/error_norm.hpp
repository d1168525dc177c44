// The Euclidean norm of a step's error estimate, finite wherever its value
// is: the plain sum of squares, and the norm scaled by its largest term only
// where that sum left the normal range.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace tavex::integrate {

// The norm of the n terms term(0) .. term(n − 1), none of them NaN, scaled
// by the largest |term|: sqrt(Σ (term/largest)²)·largest; infinite when a
// term is.
// NOTE: kept out of line: the step loops that inline the plain sum stay as
// small as they were.
template <class Term>
[[gnu::cold, gnu::noinline]] double scaled_euclidean_norm(std::size_t n, Term&& term) {
  double largest = 0.0;
  for (std::size_t l = 0; l < n; ++l) largest = std::fmax(largest, std::abs(term(l)));
  if (largest == 0.0 || !std::isfinite(largest)) return largest;
  double sum = 0.0;
  for (std::size_t l = 0; l < n; ++l) {
    const double r = term(l) / largest;
    sum += r * r;
  }
  return std::sqrt(sum) * largest;
}

// Whether a sum of squares lies in the normal range, where its square root
// is the norm to the bit.
inline bool in_normal_range(double sum_sq) {
  constexpr double kLargest = std::numeric_limits<double>::max();
  constexpr double kSmallestNormal = std::numeric_limits<double>::min();
  return sum_sq >= kSmallestNormal && sum_sq <= kLargest;
}

// The norm from `sum_sq`, the plain sum of the squares of the n terms
// term(l), which the caller accumulated in the pass that made them.
// NOTE: the plain sum serves every sum within the normal range, so ordinary
// steps keep their norm to the bit (step sequences depend on it). Past the
// largest double (terms beyond about 1e154) it would read as infinite, and
// below the smallest normal one (terms below about 1e-154) it loses digits
// or reads as 0: there the terms are taken again, scaled by the largest.
template <class Term>
double euclidean_norm(double sum_sq, std::size_t n, Term&& term) {
  if (in_normal_range(sum_sq)) return std::sqrt(sum_sq);
  if (std::isnan(sum_sq)) return sum_sq;  // a NaN term
  return scaled_euclidean_norm(n, term);
}

// Whether a plain sum of squares of exactly 0 is the norm itself, for terms
// that are each the difference of first[l] and another double: where
// |first[l]| is at least 2^-480, a difference that is not 0 is at least
// 2^-534 (a multiple of the smaller operand's ulp, or half of first[l]), and
// its square does not underflow; a first[l] of exactly 0 is taken as a term
// of 0 (a component that the motion leaves at rest, such as z of a planar
// orbit).
// NOTE: at round-off level both solutions of a step often round to the same
// doubles; taking those terms again, as an underflow is, cost a propagation
// with a cheap force about 1.5 %. Only a tolerance below 1e-154 could tell
// a term of 0 from the tiny one that the exception for 0 may hide.
inline bool zero_sum_exact(const double* first, std::size_t n) {
  constexpr double kNoUnderflow = 0x1p-480;
  bool exact = true;
  for (std::size_t l = 0; l < n; ++l) {
    const double size = std::abs(first[l]);
    exact &= size >= kNoUnderflow || size == 0.0;
  }
  return exact;
}

}  // namespace tavex::integrate
