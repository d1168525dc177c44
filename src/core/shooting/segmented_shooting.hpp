// Segmented shooting: a long patched trajectory cut into groups of whole
// revolutions, each group corrected by multiple shooting, then neighbouring
// segments joined pairwise and corrected again, layer by layer, until one
// segment remains (a hierarchical form of multiple shooting; Betts,
// Practical Methods for Optimal Control, 2nd ed., sec. 3.3).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/forces/compiled_force.hpp"
#include "core/integrate/butcher.hpp"
#include "core/shooting/multiple_shooting.hpp"
#include "core/shooting/outcome.hpp"
#include "core/spice/ephem_source.hpp"

namespace tavex::shooting {

struct SegmentedSettings {
  std::size_t revs_per_group = 3;  // revolutions per stage-1 group
  std::size_t per_rev = 12;        // patch nodes per revolution
  bool var_time = false;
  std::size_t max_iter_per_segment = 50;
  double tolerance = 1e-8;
  double rtol = 1e-10;
  double vel_weight = 1.0;
  bool verbose = false;
  integrate::RkMethod method = integrate::RkMethod::PD78;
  bool parallel = true;  // corrections, and their segments, on the shared worker pool
};

struct SegmentedShootingRecord {
  std::vector<double> t_patch;  // concatenated nodes of the final segments
  std::vector<State6> state_patch;
  ShootingStatus status = ShootingStatus::Converged;
  std::string message;
  std::size_t total_iterations = 0;
  double max_residual = 0.0;              // largest max_residual of any correction
  std::vector<double> stage_residuals;    // one per correction, in processing order
  std::size_t n_segments = 0;             // stage-1 groups
};

// Whether n_nodes patch points fill the first group (one revolution of
// per_rev > 0 nodes at least).
bool forms_a_group(std::size_t n_nodes, std::size_t per_rev);

// Corrects the nodes 0 … N − 1 group by group (the nodes past the last
// whole revolution in the last group), then joins the corrected segments
// layer by layer. Neighbouring groups share their boundary node; a join
// keeps the left segment's copy.
// Corrections of one stage or layer run on the shared worker pool when
// settings.parallel is set, with identical results either way. Fewer nodes
// than per_rev form no group, and the result is then empty.
Result<SegmentedShootingRecord> segmented_shooting_correct(const forces::ForceList& forces,
                                                           std::string_view observer,
                                                           const std::vector<double>& t_patch,
                                                           const std::vector<State6>& state_patch,
                                                           const SegmentedSettings& settings,
                                                           const ephem::EphemSource& source);

}  // namespace tavex::shooting
