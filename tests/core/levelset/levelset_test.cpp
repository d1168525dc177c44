// Level-set toolkit: grid construction, ghost cells, ENO2 derivatives, the
// Lax-Friedrichs term and the CFL march, against hand-computed values,
// polynomial exactness and closed-form solutions of advection and eikonal
// equations.
#include <doctest/doctest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/levelset/cfl_march.hpp"
#include "core/levelset/grid.hpp"
#include "core/levelset/lax_friedrichs.hpp"
#include "core/levelset/upwind_eno2.hpp"

using namespace tavex::levelset;

namespace {

Grid grid1(double lo, double hi, std::size_t n, BoundaryCondition bc) {
  return Grid::create({lo}, {hi}, {n}).value().with_boundary_all(bc);
}

std::vector<double> pad_lane(std::vector<double> lane, BoundaryCondition bc) {
  const std::size_t n = lane.size();
  const Grid g = grid1(0.0, 3.0, n, bc);
  return pad_ghost_dim(g, GridFunction({n}, std::move(lane)), 0, 2).value().values;
}

// H = c·p in one dimension (linear advection) or c·|p| (eikonal), with the
// exact bound |c|.
struct Transport final : Hamiltonian {
  double c = 1.0;
  bool eikonal = false;
  tavex::Status<> hamiltonian_into(const Grid& g, const GridFunction&,
                                   const std::vector<GridFunction>& p, double,
                                   GridFunction& h) const override {
    h = GridFunction(g.shape(), 0.0);
    for (std::size_t k = 0; k < h.size(); ++k) {
      h[k] = eikonal ? c * std::fabs(p[0][k]) : c * p[0][k];
    }
    return tavex::ok_status();
  }
  tavex::Status<> partial_bound_into(const Grid& g, const GridFunction&,
                                     const std::vector<GridFunction>&,
                                     const std::vector<GridFunction>&, double, std::size_t,
                                     GridFunction& out) const override {
    out = GridFunction(g.shape(), std::fabs(c));
    return tavex::ok_status();
  }
};

// A term with a zero rate and given stable steps, alternating per call.
struct FixedTerm final : Term {
  std::vector<double> stable;
  mutable std::size_t calls = 0;
  tavex::Status<> rhs_into(const GridFunction& u, double, TermValue& out) const override {
    out = TermValue{GridFunction(u.shape, 0.0), stable[calls++ % stable.size()]};
    return tavex::ok_status();
  }
};

struct TimeLog final : PostTimestep {
  std::vector<double>* times;
  explicit TimeLog(std::vector<double>* t) : times(t) {}
  void post_step(const GridFunction&, double t) override { times->push_back(t); }
};

// Standard error written while `fn` runs.
template <class Fn>
std::string capture_stderr(Fn&& fn) {
  std::fflush(stderr);
  std::FILE* tmp = std::tmpfile();
  const int saved = dup(fileno(stderr));
  dup2(fileno(tmp), fileno(stderr));
  fn();
  std::fflush(stderr);
  dup2(saved, fileno(stderr));
  close(saved);
  std::rewind(tmp);
  std::string out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

}  // namespace

TEST_CASE("grid nodes are cell centres and construction errors come in order") {
  const Grid g = Grid::create({0.0}, {1.0}, {4}).value();
  CHECK(g.dx[0] == 0.25);
  CHECK(g.axes[0] == std::vector<double>{0.125, 0.375, 0.625, 0.875});
  CHECK(g.boundary[0].kind == BoundaryCondition::Kind::Periodic);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  CHECK(Grid::create({0, 0, 0}, {1, 1}, {3, 3}).error() == "min/max/n 长度必须一致");
  CHECK(Grid::create({}, {}, {}).error() == "维度必须在 1..=5 之间（processGrid maxDimension）");
  CHECK(Grid::create(std::vector<double>(6, 0.0), std::vector<double>(6, 1.0),
                     std::vector<std::size_t>(6, 3))
            .error() == "维度必须在 1..=5 之间（processGrid maxDimension）");
  CHECK(Grid::create({0, 0}, {1, 1}, {3, 0}).error() == "第 1 维节点数必须为正");
  CHECK(Grid::create({0, 0}, {-1, 1}, {0, 3}).error() == "第 0 维节点数必须为正");
  CHECK(Grid::create({0, nan}, {1, 1}, {3, 3}).error() == "第 1 维必须 max > min");
  CHECK(Grid::create({1}, {1}, {3}).error() == "第 0 维必须 max > min");
  CHECK(g.check_data(GridFunction({3}, 0.0)).error() == "网格函数形状 [3] 与网格 [4] 不一致");
}

TEST_CASE("ghost cells of one lane under each boundary condition") {
  using BC = BoundaryCondition;
  const std::vector<double> lane{1, 2, 4};
  CHECK(pad_lane(lane, BC::extrapolate2()) == std::vector<double>{2, 1, 1, 2, 4, 7, 11});
  CHECK(pad_lane(lane, BC::extrapolate()) == std::vector<double>{3, 2, 1, 2, 4, 6, 8});
  CHECK(pad_lane(lane, BC::periodic()) == std::vector<double>{2, 4, 1, 2, 4, 1, 2});
  CHECK(pad_lane(lane, BC::constant(9)) == std::vector<double>{9, 9, 1, 2, 4, 9, 9});
  CHECK(pad_lane(lane, BC::linear_step(0.5)) == std::vector<double>{2, 1.5, 1, 2, 4, 4.5, 5});
  CHECK(pad_lane({-3, -1, 2}, BC::extrapolate()) == std::vector<double>{-7, -5, -3, -1, 2, 5, 8});
  CHECK(pad_lane({0, 1, 0}, BC::extrapolate()) == std::vector<double>{0, 0, 0, 1, 0, 0, 0});
  // A quadratic continues exactly: q(j) = 3 − 2j + 0.5j² at j = -2..4
  // (dyadic values, so the comparison is exact).
  auto q = [](double j) { return 3.0 - 2.0 * j + 0.5 * j * j; };
  CHECK(pad_lane({q(0), q(1), q(2)}, BC::extrapolate2()) ==
        std::vector<double>{q(-2), q(-1), q(0), q(1), q(2), q(3), q(4)});
  // Padding one dimension of a 3 x 4 function pads each lane on its own.
  const Grid g = Grid::create({0, 0}, {1, 1}, {3, 4}).value().with_boundary_all(BC::constant(-1));
  std::vector<double> v(12);
  for (std::size_t k = 0; k < 12; ++k) v[k] = static_cast<double>(k);
  const GridFunction padded = pad_ghost_dim(g, GridFunction({3, 4}, v), 1, 2).value();
  CHECK(padded.shape == std::vector<std::size_t>{3, 8});
  CHECK(padded.values == std::vector<double>{-1, -1, 0, 1, 2,  3,  -1, -1, -1, -1, 4, 5,
                                             6,  7,  -1, -1, -1, -1, 8, 9, 10, 11, -1, -1});
}

TEST_CASE("ENO2 values: worked lane, ties, and exactness for quadratics") {
  const Grid g = grid1(0.0, 3.0, 3, BoundaryCondition::extrapolate());
  const OneSided s = UpwindFirstENO2().deriv(g, GridFunction({3}, {1, 2, 4}), 0).value();
  CHECK(s.left.values == std::vector<double>{-1, 1.5, 2});
  CHECK(s.right.values == std::vector<double>{0.5, 2, 2});
  const Grid gp = grid1(0.0, 4.0, 4, BoundaryCondition::periodic());
  const OneSided t = UpwindFirstENO2().deriv(gp, GridFunction({4}, {1, -1, 1, -1}), 0).value();
  CHECK(t.left.values == std::vector<double>{0, 0, 0, 0});
  CHECK(t.right.values == std::vector<double>{-4, 4, -4, 4});

  // x² on a two-dimensional grid, differenced along each dimension: both
  // one-sided values are 2x at every node (boundary included under
  // Extrapolate2); the other dimension is untouched.
  const Grid g2 = Grid::create({-1.0, 0.0}, {1.0, 2.0}, {8, 5})
                      .value()
                      .with_boundary_all(BoundaryCondition::extrapolate2());
  GridFunction f({8, 5}, 0.0);
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j < 5; ++j) {
      const double x = g2.axes[0][i], y = g2.axes[1][j];
      f[i * 5 + j] = x * x + 3.0 * y * y;
    }
  }
  for (std::size_t dim = 0; dim < 2; ++dim) {
    const OneSided d = UpwindFirstENO2().deriv(g2, f, dim).value();
    for (std::size_t i = 0; i < 8; ++i) {
      for (std::size_t j = 0; j < 5; ++j) {
        const double expect = dim == 0 ? 2.0 * g2.axes[0][i] : 6.0 * g2.axes[1][j];
        // A few roundings of values of size ~12 divided by dx = 0.25..0.4.
        CHECK(std::fabs(d.left[i * 5 + j] - expect) <= 1e-12);
        CHECK(std::fabs(d.right[i * 5 + j] - expect) <= 1e-12);
      }
    }
  }
}

TEST_CASE("ENO2 derivatives of a smooth periodic function converge at second order") {
  auto max_error = [](std::size_t n) {
    const Grid g = grid1(0.0, 2.0 * M_PI, n, BoundaryCondition::periodic());
    GridFunction f({n}, 0.0);
    for (std::size_t k = 0; k < n; ++k) f[k] = std::sin(g.axes[0][k]);
    const OneSided d = UpwindFirstENO2().deriv(g, f, 0).value();
    double err = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double exact = std::cos(g.axes[0][k]);
      err = std::fmax(err, std::fmax(std::fabs(d.left[k] - exact), std::fabs(d.right[k] - exact)));
    }
    return err;
  };
  const double e1 = max_error(40), e2 = max_error(80), e3 = max_error(160);
  // Second order: halving dx divides the error by about 4.
  CHECK(e1 / e2 > 3.5);
  CHECK(e2 / e3 > 3.5);
  CHECK(e3 < 1e-3);
}

TEST_CASE("Lax-Friedrichs term: worked lane and stable steps") {
  struct Slope final : Hamiltonian {
    double bound = 1.0;
    tavex::Status<> hamiltonian_into(const Grid&, const GridFunction&,
                                     const std::vector<GridFunction>& p, double,
                                     GridFunction& out) const override {
      out = p[0];
      return tavex::ok_status();
    }
    tavex::Status<> partial_bound_into(const Grid& g, const GridFunction&,
                                       const std::vector<GridFunction>& mins,
                                       const std::vector<GridFunction>& maxs, double,
                                       std::size_t dim, GridFunction& out) const override {
      CHECK(mins[dim][0] == -1.0);
      CHECK(maxs[dim][0] == 2.0);
      out = GridFunction(g.shape(), bound);
      return tavex::ok_status();
    }
  } h;
  const Grid g = grid1(0.0, 3.0, 3, BoundaryCondition::extrapolate());
  const GridFunction data({3}, {1, 2, 4});
  const TermValue v = LaxFriedrichsTerm(g, h).rhs(data, 0.0).value();
  CHECK(v.rate.values == std::vector<double>{1, -1.5, -2});
  CHECK(v.stable_step == 1.0);
  h.bound = 0.0;
  CHECK(std::isinf(LaxFriedrichsTerm(g, h).rhs(data, 0.0).value().stable_step));
  h.bound = -1.0;
  const TermValue neg = LaxFriedrichsTerm(g, h).rhs(data, 0.0).value();
  CHECK(std::isinf(neg.stable_step));
  // D = −(r − l)/2 = [−0.75, −0.25, 0]; L = −(c − D).
  CHECK(neg.rate.values == std::vector<double>{-0.5, -2, -2});

  const Grid g2 = Grid::create({0, 0}, {1, 1}, {2, 4}).value();
  const std::vector<GridFunction> zero(2, GridFunction({2, 4}, 0.0));
  const std::vector<GridFunction> alphas{GridFunction({2, 4}, 1.0), GridFunction({2, 4}, 2.0)};
  CHECK(assemble(g2, zero, zero, alphas).value().stable_step == doctest::Approx(0.1));
  CHECK(LaxFriedrichsTerm(g, h).rhs(GridFunction({4}, 0.0), 0.0).error() ==
        "网格函数形状 [4] 与网格 [3] 不一致");
}

TEST_CASE("march: clipped last step, hooks, single step and the report line") {
  FixedTerm term;
  term.stable = {std::numeric_limits<double>::infinity()};
  std::vector<double> times;
  CflOptions options;
  options.cfl = 0.5;
  options.max_step = 0.3;
  options.hooks.push_back(std::make_unique<TimeLog>(&times));
  const auto r = ode_cfl2(term, GridFunction({3}, 1.0), 0.0, 1.0, options).value();
  CHECK(r.steps == 4);
  CHECK(r.t == 1.0);
  REQUIRE(times.size() == 4);
  CHECK(times[3] - times[2] == 0.10000000000000009);

  times.clear();
  options.single_step = true;
  options.terminal_event = TerminalEvent{1e-6, 0.0, ConvergenceMode::Max};
  CHECK(ode_cfl2(term, GridFunction({3}, 1.0), 0.0, 1.0, options).value().steps == 1);
  CHECK(times.size() == 1);

  times.clear();
  options.single_step = false;
  options.terminal_event.reset();
  CHECK(ode_cfl2(term, GridFunction({3}, 1.0), 0.0, 0.0, options).value().steps == 0);
  CHECK(ode_cfl2(term, GridFunction({3}, 1.0), 1.0, 0.0, options).value().steps == 0);
}

TEST_CASE("march: a step that cannot advance the clock ends it with an error") {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double stable, max_step, t_start, t_end;
    const char* error;
  };
  for (const Case& c : {
           Case{0.0, 1.0, 0.0, 1.0, "稳定步长为零，推进无法继续（t = 0）"},
           // An unbounded span and step: the step would be infinite.
           Case{inf, inf, 0.0, inf, "推进步长 inf 非有限值，推进无法继续（t = 0）"},
           // 0.5e-12 is below half the spacing of doubles near 1e6 (5.8e-11).
           Case{1e-12, 1.0, 1e6, 2e6, "推进步长 5.000e-13 低于时钟分辨率，t = 1000000 不再前进"},
       }) {
    FixedTerm term;
    term.stable = {c.stable};
    CflOptions options;
    options.cfl = 0.5;
    options.max_step = c.max_step;
    CHECK(ode_cfl2(term, GridFunction({2}, 0.0), c.t_start, c.t_end, options).error() == c.error);
  }
}

TEST_CASE("march: a step budget ends a march that needs more steps") {
  FixedTerm term;
  term.stable = {std::numeric_limits<double>::infinity()};
  std::vector<double> times;
  CflOptions options;
  options.cfl = 0.5;
  options.max_step = 0.25;
  options.hooks.push_back(std::make_unique<TimeLog>(&times));
  // Exactly four steps of 0.25 reach 1: a budget of four is enough.
  options.max_steps = 4;
  CHECK(ode_cfl2(term, GridFunction({2}, 0.0), 0.0, 1.0, options).value().t == 1.0);
  times.clear();
  options.max_steps = 3;
  CHECK(ode_cfl2(term, GridFunction({2}, 0.0), 0.0, 1.0, options).error() ==
        "推进步数已达上限 3 仍未到达终点，推进无法继续（t = 0.75）");
  CHECK(times.size() == 3);
}

TEST_CASE("march: the sub-step warning compares dt with the smaller stage bound") {
  auto warning_for = [](double cfl, double s1) {
    FixedTerm term;
    term.stable = {1.0, s1};
    CflOptions options;
    options.cfl = cfl;
    options.max_step = 10.0;
    options.single_step = true;
    return capture_stderr([&] { (void)ode_cfl2(term, GridFunction({2}, 0.0), 0.0, 100.0, options); });
  };
  // dt = 0.5, bound 0.8, limit 0.6: 0.5 > 0.48.
  CHECK(warning_for(0.5, 0.8) == "警告：子步 CFL 违约，dt = 0.500000，子步上界 0.800000\n");
  CHECK(warning_for(0.5, 0.9).empty());
  // cfl 1: limit 1, a warning exactly when dt exceeds the smaller bound.
  CHECK(warning_for(1.0, 0.99) == "警告：子步 CFL 违约，dt = 1.000000，子步上界 0.990000\n");
  CHECK(warning_for(1.0, 1.0).empty());
}

TEST_CASE("march: a convergence event ends at the first converged step") {
  // du/dt = −u (rate from a term that reads the data): the change per step
  // shrinks geometrically, so the Max event first converges once
  // |Δu| = u·(dt − dt²/2) < 1e-6 with u = e^{-t}-like decay.
  struct Decay final : Term {
    tavex::Status<> rhs_into(const GridFunction& u, double, TermValue& out) const override {
      GridFunction r(u.shape, 0.0);
      for (std::size_t k = 0; k < u.size(); ++k) r[k] = -u[k];
      out = TermValue{std::move(r), 0.5};
      return tavex::ok_status();
    }
  } term;
  std::vector<double> times;
  CflOptions options;
  options.cfl = 1.0;
  options.max_step = 0.5;
  options.terminal_event = TerminalEvent{1e-6, 0.0, ConvergenceMode::Max};
  options.hooks.push_back(std::make_unique<TimeLog>(&times));
  const auto r = ode_cfl2(term, GridFunction({1}, 1.0), 0.0, 1000.0, options).value();
  // Each step multiplies u by g = 1 − 0.5 + 0.125 = 0.625 and changes it by
  // (1 − g)·u; the first step with 0.375·0.625^(k−1) < 1e-6 ends the march.
  std::uint64_t k = 1;
  while (!(0.375 * std::pow(0.625, static_cast<double>(k - 1)) < 1e-6)) ++k;
  CHECK(r.steps == k);
  CHECK(times.size() == k);
}

TEST_CASE("linear advection of a sine wave converges at second order") {
  // u_t + c·u_x = 0 on a periodic domain: u(x, t) = sin(x − ct).
  auto max_error = [](std::size_t n) {
    Transport h;
    h.c = 1.0;
    const Grid g = grid1(0.0, 2.0 * M_PI, n, BoundaryCondition::periodic());
    GridFunction u({n}, 0.0);
    for (std::size_t k = 0; k < n; ++k) u[k] = std::sin(g.axes[0][k]);
    CflOptions options;
    options.cfl = 0.5;
    options.max_step = 1.0;
    const double t_end = 1.0;
    const auto r = ode_cfl2(LaxFriedrichsTerm(g, h), u, 0.0, t_end, options).value();
    double err = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      err = std::fmax(err, std::fabs(r.u[k] - std::sin(g.axes[0][k] - t_end)));
    }
    return err;
  };
  const double e1 = max_error(50), e2 = max_error(100), e3 = max_error(200);
  // ENO2 in space and TVD RK2 in time: second order, up to the clipping of
  // the ENO stencil choice at extrema (ratios observed ~3.5-4).
  CHECK(e1 / e2 > 3.0);
  CHECK(e2 / e3 > 3.0);
  CHECK(e3 < 1e-3);
}

TEST_CASE("constant-speed front: V_t + c|V_x| = 0 moves the zero level at speed c") {
  // V(x, 0) = |x| − r0 gives V(x, t) = max(|x| − ct, 0) − r0: the front
  // sits at |x| = r0 + ct.
  auto front_error = [](std::size_t n) {
    Transport h;
    h.c = 0.5;
    h.eikonal = true;
    const double r0 = 0.5, t_end = 1.0;
    const Grid g = grid1(-3.0, 3.0, n, BoundaryCondition::extrapolate());
    GridFunction u({n}, 0.0);
    for (std::size_t k = 0; k < n; ++k) u[k] = std::fabs(g.axes[0][k]) - r0;
    CflOptions options;
    options.cfl = 0.5;
    options.max_step = 1.0;
    const auto r = ode_cfl2(LaxFriedrichsTerm(g, h), u, 0.0, t_end, options).value();
    // Zero crossing on the positive side by linear interpolation.
    double front = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = n / 2; k + 1 < n; ++k) {
      if (r.u[k] <= 0.0 && r.u[k + 1] > 0.0) {
        const double x0 = g.axes[0][k], x1 = g.axes[0][k + 1];
        front = x0 - r.u[k] * (x1 - x0) / (r.u[k + 1] - r.u[k]);
      }
    }
    return std::fabs(front - (r0 + h.c * t_end));
  };
  const double e1 = front_error(60), e2 = front_error(120);
  // Away from the kink at the origin the solution is linear and ENO2 is
  // exact; the front is off only by what the dissipation at the kink
  // spreads, which shrinks at least linearly with dx.
  CHECK(e1 < 0.02);
  CHECK(e2 <= e1 / 1.9 + 1e-12);
}
