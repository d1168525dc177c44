// Two-stage TVD Runge-Kutta march with CFL-limited steps, landing on the end
// time; the step-size warning and the step report are its console output.
#include "core/levelset/cfl_march.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/levelset/march_clock.hpp"
#include "core/levelset/sweep.hpp"

namespace tavex::levelset {

// One whole line per call, so a line is never split by other writers.
static void write_line(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

static double sign_of(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

double TerminalEvent::event_value(const GridFunction& u_new, const GridFunction& u_old) const {
  const std::size_t n = u_new.size();
  bool converged = false;
  switch (mode) {
    case ConvergenceMode::Mean: {
      double change = -0.0;
      double scale = -0.0;
      for (std::size_t k = 0; k < n; ++k) {
        change += std::fabs(u_new[k] - u_old[k]);
        scale += std::fabs(u_new[k]);
      }
      const double m = change / static_cast<double>(n);
      const double s = scale / static_cast<double>(n);
      converged = std::fmax(atol, rtol * s) > m;
      break;
    }
    case ConvergenceMode::Max: {
      double m = 0.0;
      double s = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        m = std::fmax(m, std::fabs(u_new[k] - u_old[k]));
        s = std::fmax(s, std::fabs(u_new[k]));
      }
      converged = std::fmax(atol, rtol * s) > m;
      break;
    }
    case ConvergenceMode::AllNodes: {
      converged = true;
      for (std::size_t k = 0; k < n; ++k) {
        const double du = std::fabs(u_new[k] - u_old[k]);
        if (!(du < std::fmax(atol, rtol * std::fabs(u_new[k])))) {
          converged = false;
          break;
        }
      }
      break;
    }
  }
  return converged ? -1.0 : 1.0;
}

// x + a·d into `out`, whose storage is reused.
static Status<> axpy_into(const GridFunction& x, const GridFunction& d, double a,
                          GridFunction& out) {
  if (x.shape != d.shape) {
    return fail(format("网格函数形状 {} 与网格 {} 不一致", shape_text(d.shape), shape_text(x.shape)));
  }
  out.shape = x.shape;
  out.values.resize(x.size());
  sweep(x.size(), 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t k = b; k < e; ++k) out[k] = a * d[k] + x[k];
  });
  return ok_status();
}

Result<GridFunction> axpy(const GridFunction& x, const GridFunction& d, double a) {
  GridFunction out;
  if (auto ok = axpy_into(x, d, a, out); !ok) return fail(std::move(ok).error());
  return out;
}

Result<MarchResult> ode_cfl2(const Term& term, GridFunction u, double t_start, double t_end,
                             CflOptions& options) {
  const double limit = std::fmin(1.2 * options.cfl, 1.0);
  MarchClock clock(t_start, t_end);
  std::uint64_t steps = 0;
  std::optional<double> previous_event;
  GridFunction u_old;
  // The two stages' rates and states keep their storage from step to step.
  TermValue first;
  TermValue second;
  GridFunction u1;
  GridFunction u2;
  while (clock.running()) {
    const double t = clock.now();
    if (interrupt_requested()) return fail(kInterruptedText);
    if (options.max_steps != 0 && steps == options.max_steps) {
      return fail(format("推进步数已达上限 {} 仍未到达终点，推进无法继续（t = {}）", steps, t));
    }
    if (auto ok = term.rhs_into(u, t, first); !ok) return fail(std::move(ok).error());
    const double s0 = first.stable_step;
    const double dt = clock.clipped(std::fmin(options.cfl * s0, options.max_step));
    // NOTE: a step that is not finite would end the march with NaN values
    // reported as a result; an infinite dissipation coefficient makes the
    // stable step 0, and a step below half the clock's resolution leaves t
    // where it is: both would repeat the same step forever.
    if (!std::isfinite(dt)) {
      return fail(format("推进步长 {} 非有限值，推进无法继续（t = {}）", dt, t));
    }
    if (!(dt > 0.0)) return fail(format("稳定步长为零，推进无法继续（t = {}）", t));
    if (t + dt == t) {
      return fail(format("推进步长 {} 低于时钟分辨率，t = {} 不再前进", fmt_exp(dt, 3), t));
    }
    if (options.terminal_event) u_old = u;
    if (auto ok = axpy_into(u, first.rate, dt, u1); !ok) return fail(std::move(ok).error());
    if (auto ok = term.rhs_into(u1, t + dt, second); !ok) return fail(std::move(ok).error());
    if (auto ok = axpy_into(u1, second.rate, dt, u2); !ok) return fail(std::move(ok).error());
    // NOTE: values that overflow (a steep or huge grid function) would
    // march on as NaN and be returned as a result; the step that first
    // leaves them not finite ends the march.
    auto combine = [&](std::size_t b, std::size_t e) {
      bool all = true;
      for (std::size_t k = b; k < e; ++k) {
        u[k] = (u2[k] + u[k]) * 0.5;
        all = all & std::isfinite(u[k]);
      }
      return static_cast<unsigned char>(all);
    };
    const auto finite = sweep_partials<unsigned char>(u.size(), 1, combine);
    for (unsigned char chunk_finite : finite) {
      if (!chunk_finite) {
        return fail(format("推进得到非有限值，推进无法继续（t = {}）", t + dt));
      }
    }
    const double bound = std::fmin(s0, second.stable_step);
    clock.advance(dt);
    ++steps;
    if (dt > bound * limit) {
      write_line(stderr, "警告：子步 CFL 违约，dt = " + fmt_fixed(dt, 6) + "，子步上界 " +
                             fmt_fixed(bound, 6) + "\n");
    }
    for (auto& hook : options.hooks) hook->post_step(u, clock.now());
    if (options.single_step) break;
    if (options.terminal_event) {
      const double v = options.terminal_event->event_value(u, u_old);
      if (previous_event && sign_of(v) != sign_of(*previous_event)) break;
      previous_event = v;
    }
  }
  if (options.report) {
    write_line(stdout, "\t" + std::to_string(steps) + " steps from " + fmt_float(t_start) +
                           " to " + fmt_float(clock.now()) + "\n");
  }
  return MarchResult{std::move(u), clock.now(), steps};
}

}  // namespace tavex::levelset
