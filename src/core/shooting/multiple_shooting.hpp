// Multiple-shooting correction of patch points in a force model: the
// continuity defects between propagated segments driven to zero by a
// damped Gauss-Newton (Levenberg-Marquardt) iteration with a halving line
// search (Betts, Practical Methods for Optimal Control, 2nd ed., sec. 3.3;
// Levenberg 1944), the Jacobian built from the segments' state-transition
// matrices.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/integrate/butcher.hpp"
#include "core/shooting/outcome.hpp"
#include "core/spice/ephem_source.hpp"

namespace tavex::shooting {

using State6 = std::array<double, 6>;

// Settings of one correction besides the force model and the nodes.
struct ShootingSettings {
  bool var_time = false;        // node times are unknowns too (every node's)
  bool fix_first_node = false;  // ignored when a mask is given
  std::optional<std::vector<bool>> fixed_node_mask;  // true = node held fixed
  std::size_t max_iter = 50;
  double tolerance = 1e-8;  // on the weighted maximum defect
  double rtol = 1e-10;      // of the segment propagation (atol = rtol/10)
  std::optional<double> max_step;
  double vel_weight = 1.0;  // weight of the velocity rows of the defect
  bool verbose = false;     // iteration lines on standard error
  integrate::RkMethod method = integrate::RkMethod::PD78;
  bool parallel = true;     // segments on the shared worker pool
};

struct MultipleShootingRecord {
  std::vector<double> t_patch;      // nodes after the last accepted step
  std::vector<State6> state_patch;
  ShootingStatus status = ShootingStatus::Converged;
  std::size_t iterations = 0;       // = residual_history.size()
  double max_residual = 0.0;        // last history entry, +inf without one
  double position_residual = 0.0;   // km, unweighted, +inf without iteration
  double velocity_residual = 0.0;   // km/s, unweighted, +inf without iteration
  std::vector<double> residual_history;  // weighted maximum defect per iteration
};

// Defects of n_segments segments: end state i minus node state i + 1, the
// velocity rows times vel_weight; 6·n_segments values.
std::vector<double> build_residual(const std::vector<State6>& end_states,
                                   const std::vector<State6>& node_states,
                                   std::size_t n_segments, double vel_weight);

// Corrects the patch points (t_patch[k], state_patch[k]) so that the
// propagated segments between consecutive nodes join continuously.
// Strict ephemeris mode is on for the whole run, so forces read `source`'s
// cache and never fall back to SPICE. Segments run on the shared worker
// pool when settings.parallel is set; both ways give identical results.
// A NaN defect counts as +inf in every maximum.
// Non-convergence and stalls are outcomes; input faults and a failed
// segment propagation at the start of an iteration are errors.
Result<MultipleShootingRecord> multiple_shooting_correct(const forces::ForceList& forces,
                                                         std::string_view observer,
                                                         const std::vector<double>& t_patch,
                                                         const std::vector<State6>& state_patch,
                                                         const ShootingSettings& settings,
                                                         const ephem::EphemSource& source);

}  // namespace tavex::shooting
