// CFL-limited march of a grid function under du/dt = L(u, t) with the
// two-stage second-order TVD Runge-Kutta scheme (Shu & Osher, J. Comput.
// Phys. 77 (1988) 439, eq. 2.15), post-step hooks and a convergence event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/result.hpp"
#include "core/levelset/grid.hpp"
#include "core/levelset/lax_friedrichs.hpp"

namespace tavex::levelset {

class PostTimestep {
 public:
  virtual ~PostTimestep() = default;
  virtual void post_step(const GridFunction& data, double t) = 0;
};

enum class ConvergenceMode { Mean = 0, Max = 1, AllNodes = 2 };

struct TerminalEvent {
  double atol = 0.0;
  double rtol = 0.0;
  ConvergenceMode mode = ConvergenceMode::Max;

  // −1 when the change from u_old to u_new counts as converged, +1 otherwise.
  double event_value(const GridFunction& u_new, const GridFunction& u_old) const;
};

struct CflOptions {
  double cfl = 0.5;
  double max_step = 1.0;
  bool single_step = false;
  bool report = false;
  // Most steps the march may take; 0 sets no bound. A march that would need
  // another step past it ends with an error instead.
  std::uint64_t max_steps = 0;
  std::vector<std::unique_ptr<PostTimestep>> hooks;
  std::optional<TerminalEvent> terminal_event;
};

struct MarchResult {
  GridFunction u;
  double t = 0.0;
  std::uint64_t steps = 0;
};

// x + a·d at every node (each element a·d + x).
Result<GridFunction> axpy(const GridFunction& x, const GridFunction& d, double a);

// Marches u from t_start towards t_end. It fails on a step that is not
// finite, zero, or too small to move the clock, on a step that leaves a
// value not finite, and when `max_steps` steps did not reach t_end; a
// failure of the term (an internal fault, or a model that cannot evaluate)
// ends it with that failure.
Result<MarchResult> ode_cfl2(const Term& term, GridFunction u, double t_start, double t_end,
                             CflOptions& options);

}  // namespace tavex::levelset
