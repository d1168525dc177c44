// Center-manifold ↔ quasi-Floquet coordinate changes: the Lie transform of
// the reduction's generators, each applied as the time-1 flow of its
// Hamiltonian vector field (complex coordinates, Prince-Dormand 8(7)).
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/integrate/run_outcome.hpp"
#include "core/normal_form/series.hpp"

namespace tavex::normal_form {

using Complex6 = std::array<std::complex<double>, 6>;
using Matrix6c = std::array<std::array<std::complex<double>, 6>, 6>;

struct WOrderInput {
  std::int64_t order = 0;
  std::vector<MonomialKey> exps;
  std::vector<double> coefs_re;
  std::vector<double> coefs_im;
};

struct WPoly {
  std::vector<MonomialKey> exps;
  std::vector<std::complex<double>> coefs;
};

enum class LieDirection { cm_to_qf, qf_to_cm };

// Real → complex centre pairs (M) and back (M_back).
const Matrix6c& real_to_complex_matrix();
const Matrix6c& complex_to_real_matrix();

Complex6 mat_vec(const Matrix6c& m, const Complex6& v);

// The generator, or the length-mismatch text.
Result<WPoly> to_wpoly(const WOrderInput& in);

// Applies the generators (descending order for CM→QF, ascending for QF→CM,
// stable) as time-1 flows; a flow that ends short fails with how it ended,
// its text naming the failing order.
Result<Complex6, integrate::RunFailure> apply_lie_series(
    const Complex6& z, std::vector<std::pair<std::int64_t, WPoly>> generators,
    LieDirection direction, double rtol, double atol);

// Whole change of one real state (6 values checked by the caller is not
// assumed: a wrong length is reported as an input's failure).
Result<std::array<double, 6>, integrate::RunFailure> change_coordinates(
    const std::vector<double>& x, const std::vector<WOrderInput>& w_series,
    LieDirection direction, double rtol, double atol);

}  // namespace tavex::normal_form
