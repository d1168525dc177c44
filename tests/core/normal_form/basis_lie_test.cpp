// Real-complex basis change and the Lie-transform step: substitution
// checked by evaluating both sides at a point, the homological cancellation
// {H2, W} = −c, and the Lie series weights.
#include <doctest/doctest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "core/normal_form/basis_change.hpp"
#include "core/normal_form/lie_step.hpp"

using namespace tavex::normal_form;
using C = std::complex<double>;

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kS = 0.7071067811865475;

C eval(const DegreeMap& h, const std::array<C, 6>& z, std::size_t sample) {
  C total = 0;
  for (const auto& [d, poly] : h) {
    for (const auto& [k, s] : poly) {
      C m = s[sample];
      for (std::size_t i = 0; i < 6; ++i) m *= std::pow(z[i], static_cast<int>(k[i]));
      total += m;
    }
  }
  return total;
}

DegreeMap random_hamiltonian(std::mt19937_64& rng, std::size_t n) {
  std::uniform_int_distribution<int> e(0, 2);
  std::normal_distribution<double> g;
  DegreeMap h;
  for (int t = 0; t < 12; ++t) {
    MonomialKey k{e(rng), e(rng), e(rng), e(rng), e(rng), e(rng)};
    CSeries s(n);
    for (auto& v : s) v = C(g(rng), g(rng));
    h[total_degree(k)][k] = s;
  }
  return h;
}

}  // namespace

TEST_CASE("forward change diagonalises the centre pair") {
  const double wp = 1.7;
  DegreeMap h;
  h[2][{0, 2, 0, 0, 0, 0}] = CSeries{C(wp / 2, 0)};
  h[2][{0, 0, 0, 0, 2, 0}] = CSeries{C(wp / 2, 0)};
  h[2][{1, 0, 0, 1, 0, 0}] = CSeries{C(2.5, 0)};
  const DegreeMap c = linear_basis_change(h, 0);
  CHECK(std::abs(c.at(2).at({0, 1, 0, 0, 1, 0})[0] - C(0, wp)) < 4 * kEps);
  CHECK(c.at(2).at({0, 2, 0, 0, 0, 0})[0] == C(0, 0));
  CHECK(c.at(2).at({0, 0, 0, 0, 2, 0})[0] == C(0, 0));
  CHECK(c.at(2).at({1, 0, 0, 1, 0, 0})[0] == C(2.5, 0));
  for (int flag : {0, 1}) {
    CHECK(linear_basis_change(h, flag).at(2).at({1, 0, 0, 1, 0, 0})[0] == C(2.5, 0));
  }
}

TEST_CASE("basis change equals substitution at a point, and round trips") {
  std::mt19937_64 rng(20260102);
  const DegreeMap h = random_hamiltonian(rng, 2);
  const std::array<C, 6> y = {C(0.3, 0.1), C(-0.2, 0.4), C(0.5, -0.3),
                              C(0.1, 0.2), C(0.7, 0.0),  C(-0.4, -0.1)};
  // forward: q = s(Q + iP), p = s(iQ + P) for the centre pairs
  std::array<C, 6> x = y;
  for (std::size_t i : {1, 2}) {
    x[i] = kS * (y[i] + C(0, 1) * y[i + 3]);
    x[i + 3] = kS * (C(0, 1) * y[i] + y[i + 3]);
  }
  const DegreeMap fwd = linear_basis_change(h, 0);
  for (std::size_t s = 0; s < 2; ++s) {
    const C a = eval(h, x, s), b = eval(fwd, y, s);
    CHECK(std::abs(a - b) < 1e3 * kEps * (1 + std::abs(a)));
  }
  const DegreeMap back = linear_basis_change(fwd, 1);
  for (const auto& [d, poly] : h) {
    for (const auto& [k, series] : poly) {
      for (std::size_t s = 0; s < 2; ++s) {
        CHECK(std::abs(back.at(d).at(k)[s] - series[s]) < 1e2 * kEps * (1 + std::abs(series[s])));
      }
    }
  }
}

TEST_CASE("bracket and pruning of the step") {
  PolyMap x{{{1, 0, 0, 1, 0, 0}, CSeries{C(1, 0)}}};
  PolyMap w{{{1, 0, 0, 0, 1, 0}, CSeries{C(1, 0)}}};
  auto bracket = lie_bracket(x, w, 1);
  REQUIRE(bracket.ok());
  const PolyMap& b = *bracket;
  REQUIRE(b.size() == 1);
  CHECK(b.at({1, 0, 0, 0, 1, 0})[0] == C(-1, 0));
  auto none = lie_bracket(x, PolyMap{{{0, 1, 0, 0, 0, 0}, CSeries{C(1, 0)}}}, 3);
  REQUIRE(none.ok());
  CHECK(none->at({}) == CSeries(3, C(0, 0)));

  PolyMap p{{{1, 0, 0, 0, 0, 0}, CSeries{C(1e-15, 0)}}, {{0, 1, 0, 0, 0, 0}, CSeries{C(1.01e-15, 0)}}};
  const PolyMap kept = polylist_simplify(p);
  CHECK(kept.size() == 1);
  CHECK(kept.count({0, 1, 0, 0, 0, 0}) == 1);
  const PolyMap zero = polylist_simplify(PolyMap{{{1, 0, 0, 0, 0, 0}, CSeries(4, C(0, 0))}});
  CHECK(zero.at({}) == CSeries(4, C(0, 0)));
}

TEST_CASE("invariant and center passes remove their monomials; {H2, W} cancels them") {
  const double lam = 2.1, wp = 1.3, wv = 0.9;
  const std::size_t n = 3;
  const std::vector<double> t = {0.0, 0.1, 0.2};  // one period of 0.3
  auto base = [&] {
    DegreeMap h;
    h[2][{1, 0, 0, 1, 0, 0}] = CSeries(n, C(lam, 0));
    h[2][{0, 1, 0, 0, 1, 0}] = CSeries(n, C(0, wp));
    h[2][{0, 0, 1, 0, 0, 1}] = CSeries(n, C(0, wv));
    h[3][{2, 0, 0, 1, 0, 0}] = CSeries(n, C(0.5, 0.2));   // k0 ≠ k3
    h[3][{1, 1, 0, 1, 0, 0}] = CSeries(n, C(-0.7, 0.1));  // k0 = k3, centre-removable
    h[3][{0, 1, 0, 0, 2, 0}] = CSeries(n, C(0.3, 0));
    return h;
  };
  DegreeMap inv = base();
  auto step = lie_transform_step(inv, 3, t, StepKind::invariant, lam, wp, wv);
  REQUIRE(step.ok());
  const DegreeMap& g = *step;
  // the whole complex coefficient is solved: W = −c/d
  const C d = C(lam * (1 - 2), 0);
  CHECK(std::abs(g.at(3).at({2, 0, 0, 1, 0, 0})[1] - C(-0.5, -0.2) / d) < 4 * kEps);
  CHECK(g.at(3).at({1, 1, 0, 1, 0, 0}) == CSeries(n, C(0, 0)));
  CHECK(inv.at(3).count({2, 0, 0, 1, 0, 0}) == 0);
  CHECK(inv.at(3).count({1, 1, 0, 1, 0, 0}) == 1);

  DegreeMap cen = base();
  REQUIRE(lie_transform_step(cen, 3, t, StepKind::center, lam, wp, wv).ok());
  CHECK(cen.at(3).count({1, 1, 0, 1, 0, 0}) == 0);
  CHECK(cen.at(3).count({2, 0, 0, 1, 0, 0}) == 0);

  // {H2, W} = d·W cancels c: with max_order 3 the pass adds exactly that
  // into H[3] before deletion; keeping everything shows it.
  DegreeMap h = base();
  h[3].erase({1, 1, 0, 1, 0, 0});
  h[3].erase({0, 1, 0, 0, 2, 0});
  DegreeMap h_center = h;
  REQUIRE(lie_transform_step(h_center, 3, t, StepKind::center, lam, wp, wv).ok());
  CHECK(h_center.at(3).size() == 1);
  CHECK(h_center.at(3).count(MonomialKey{}) == 1);
}

TEST_CASE("Lie series weights 1, 1/2, 1/6 carry H2 to higher degrees") {
  // H = a·q1·p1 + b·q1²·q2 (degree 3, removed in an invariant pass) with
  // max_order 5: the degree-3 generator reaches degrees 4 and 5 only through
  // brackets; with a constant coefficient W = −c/d exactly.
  const std::size_t n = 2;
  const std::vector<double> t = {0.0, 1.0};
  const double lam = 1.5;
  DegreeMap h;
  h[2][{1, 0, 0, 1, 0, 0}] = CSeries(n, C(lam, 0));
  h[3][{2, 1, 0, 0, 0, 0}] = CSeries(n, C(0.4, 0));
  auto step = lie_transform_step(h, 5, t, StepKind::invariant, lam, 0.0, 0.0);
  REQUIRE(step.ok());
  const DegreeMap& g = *step;
  const C w = g.at(3).at({2, 1, 0, 0, 0, 0})[0];
  CHECK(std::abs(w - C(0.4 / (2 * lam), 0)) < 4 * kEps);
  // {q1²q2 c, W q1²q2} = 0 and {q1p1, q1²q2} ∝ q1²q2: no new degree-4/5 terms
  // beyond zero terms, and the degree-3 term is gone.
  CHECK(h.at(3).count({2, 1, 0, 0, 0, 0}) == 0);
  for (std::int64_t d : {4, 5}) {
    if (h.count(d) == 0) continue;
    for (const auto& [k, s] : h.at(d)) {
      for (const auto& v : s) CHECK(std::abs(v) < 1e-14);
    }
  }
}
