// Many independent arcs through one force list, serially or on the shared
// worker pool, with identical results either way.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/forces/propagate.hpp"
#include "core/integrate/butcher.hpp"

namespace tavex::forces {

struct Segment {
  double t0 = 0.0;
  double t1 = 0.0;  // nominal end, only for the fallback initial step
  State6 state{};
  std::vector<double> t_eval;  // at least one time
};

// Initial step of a segment: a hundredth of the circular-orbit period
// estimate 2π|r|/|v|, or |t1 − t0|·1e-6 for a zero position or velocity.
double segment_initial_step(const Segment& segment);

// Outcome of one segment: its run (output states and how it ended), the
// run's failure, or an exception that unwound it (such as an unrecoverable
// SPICE failure).
struct SegmentOutcome {
  Result<PropagationOutput, integrate::RunFailure> result =
      fail(integrate::RunFailure("segment did not run"));
  std::exception_ptr exception;
};

// Runs every segment to its own end, even after others failed; outcomes are
// stored by segment index. Every segment reads the ephemeris `source`.
std::vector<SegmentOutcome> propagate_segments(std::string_view observer, const ForceList& forces,
                                               const std::vector<Segment>& segments, double rtol,
                                               std::size_t max_steps,
                                               integrate::RkMethod method, bool parallel,
                                               const ephem::EphemSource& source);

}  // namespace tavex::forces
