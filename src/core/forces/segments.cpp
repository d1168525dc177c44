// Segment batches on the shared worker pool.
#include "core/forces/segments.hpp"

#include <cmath>

#include "core/base/worker_pool.hpp"
#include "core/spice/spice_lock.hpp"

namespace tavex::forces {

double segment_initial_step(const Segment& s) {
  const double* r = s.state.data();
  const double* v = s.state.data() + 3;
  const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
  const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  if (r2 == 0.0 || v2 == 0.0) return std::abs(s.t1 - s.t0) * 1e-6;
  // 2π to double precision.
  constexpr double kTwoPi = 6.283185307179586;
  return kTwoPi * std::sqrt(r2) / std::sqrt(v2) / 100.0;
}

std::vector<SegmentOutcome> propagate_segments(std::string_view observer, const ForceList& forces,
                                               const std::vector<Segment>& segments, double rtol,
                                               std::size_t max_steps,
                                               integrate::RkMethod method, bool parallel,
                                               const ephem::EphemSource& source) {
  LoopOutput<std::vector<SegmentOutcome>> outcomes(segments.size());
  // NOTE: without a cache the third-body forces ask the locked SPICE road,
  // which refuses a second thread: the batch's own workers take turns with
  // it instead (each query is one toolkit call), while any other thread's
  // use is still refused.
  const cspice::SpiceTurns turns;
  const cspice::SpiceTurns::Scope taking_turns(turns);
  auto failures = run_indexed(segments.size(), parallel, [&](std::size_t i) {
    const Segment& s = segments[i];
    (*outcomes)[i].result = propagate_compiled_core(method, s.state, s.t_eval, s.t0,
                                                    segment_initial_step(s), rtol, observer,
                                                    forces, max_steps, &source,
                                                    integrate::LimitOwner::loop);
  });
  for (std::size_t i = 0; i < failures.size(); ++i) (*outcomes)[i].exception = failures[i];
  return std::move(*outcomes);
}

}  // namespace tavex::forces
