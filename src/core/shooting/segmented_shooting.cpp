// Segmented shooting: stage-1 group corrections and pairwise merge layers.
#include "core/shooting/segmented_shooting.hpp"

#include <algorithm>
#include <utility>

#include "core/base/format.hpp"
#include "core/base/worker_pool.hpp"
#include "core/shooting/console.hpp"

namespace tavex::shooting {

namespace {

struct Segment {
  std::vector<double> t;
  std::vector<State6> x;
};

// Appends `right` to `left`; the two share their boundary node, whose copy
// in `left` is kept.
void append_segment(Segment& left, const Segment& right) {
  left.t.insert(left.t.end(), right.t.begin() + 1, right.t.end());
  left.x.insert(left.x.end(), right.x.begin() + 1, right.x.end());
}

// Node ranges [first, last] of the stage-1 groups: revs_per_group
// revolutions of per_rev intervals each, the last group ending at node
// N − 1. A group starts at the previous group's last node, so every
// interval is corrected in stage 1.
// NOTE: the nodes past the last whole revolution join the last group
// rather than being left out of the result.
std::vector<std::pair<std::size_t, std::size_t>> group_ranges(std::size_t n_nodes,
                                                              std::size_t revs_per_group,
                                                              std::size_t per_rev) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (!forms_a_group(n_nodes, per_rev)) return ranges;
  const std::size_t n_revs = n_nodes / per_rev;
  std::size_t r0 = 0;
  std::size_t start = 0;
  while (true) {
    // r1 = r0 + R without overflow: only min(r1, n_revs) and r1 < n_revs matter.
    const bool more = revs_per_group < n_revs - r0;
    const std::size_t r1 = more ? r0 + revs_per_group : n_revs;
    const std::size_t end = more ? std::min(r1 * per_rev, n_nodes - 1) : n_nodes - 1;
    // NOTE: with one node per revolution the last revolution can end at
    // the node where the previous group ended; a group of that single node
    // would add nothing, so the grouping stops instead.
    if (!ranges.empty() && end <= start) break;
    ranges.emplace_back(start, end);
    start = end;
    r0 = r1;
    if (!more) break;
  }
  return ranges;
}

// Totals over the corrections of one run, in processing order.
struct RunTotals {
  std::size_t iterations = 0;
  std::vector<double> stage_residuals;
  double overall_max = 0.0;
  ShootingStatus status = ShootingStatus::Converged;
  std::string failure;

  // Adds one correction; true when it converged.
  template <class FailureText>
  bool add(const MultipleShootingRecord& rec, FailureText&& failure_text) {
    iterations += rec.iterations;
    stage_residuals.push_back(rec.max_residual);
    // A correction's residual is never NaN: undefined defects count as +inf.
    overall_max = std::max(overall_max, rec.max_residual);
    if (rec.status == ShootingStatus::Converged) return true;
    if (failure.empty()) failure = failure_text();
    status = rec.status;
    return false;
  }
};

}  // namespace

bool forms_a_group(std::size_t n_nodes, std::size_t per_rev) { return per_rev <= n_nodes; }

Result<SegmentedShootingRecord> segmented_shooting_correct(const forces::ForceList& forces,
                                                           std::string_view observer,
                                                           const std::vector<double>& t_patch,
                                                           const std::vector<State6>& state_patch,
                                                           const SegmentedSettings& settings,
                                                           const ephem::EphemSource& source) {
  const std::size_t n_nodes = t_patch.size();
  if (n_nodes < 2) return fail("need at least 2 patch points");
  if (settings.per_rev == 0) return fail("per_rev must be > 0");
  if (settings.revs_per_group == 0) return fail("revs_per_group must be > 0");
  const bool parallel = settings.parallel;

  const auto ranges = group_ranges(n_nodes, settings.revs_per_group, settings.per_rev);
  const std::size_t needed = ranges.empty() ? 0 : ranges.back().second + 1;
  if (state_patch.size() < needed) {
    return fail(format("state_patch length {} is shorter than the {} nodes of the groups",
                       state_patch.size(), needed));
  }
  if (settings.verbose) {
    write_progress_line(format("分段打靶拼接：{} 段，每段 {} 圈（{} 节点/圈）", ranges.size(),
                               settings.revs_per_group, settings.per_rev));
  }

  ShootingSettings each;
  each.var_time = settings.var_time;
  each.max_iter = settings.max_iter_per_segment;
  each.tolerance = settings.tolerance;
  each.rtol = settings.rtol;
  each.vel_weight = settings.vel_weight;
  each.verbose = settings.verbose;
  each.method = settings.method;
  each.parallel = settings.parallel;

  auto correct = [&](const Segment& s) {
    return multiple_shooting_correct(forces, observer, s.t, s.x, each, source);
  };

  std::vector<Segment> groups(ranges.size());
  for (std::size_t g = 0; g < ranges.size(); ++g) {
    const auto [first, last] = ranges[g];
    groups[g].t.assign(t_patch.begin() + first, t_patch.begin() + last + 1);
    groups[g].x.assign(state_patch.begin() + first, state_patch.begin() + last + 1);
  }

  RunTotals totals;
  std::vector<Segment> segments;
  bool all_converged = true;
  {
    auto results = parallel_map<Result<MultipleShootingRecord>>(
        groups.size(), parallel, [&](std::size_t g) {
          if (settings.verbose) {
            write_progress_line(format("  修正段 {}/{}: {} 点", g + 1, groups.size(),
                                       groups[g].t.size()));
          }
          return correct(groups[g]);
        });
    for (std::size_t g = 0; g < results.size(); ++g) {
      if (!results[g]) return fail(std::move(results[g]).error());
      MultipleShootingRecord& rec = *results[g];
      all_converged &= totals.add(rec, [&] { return format("分段打靶段 {} 未收敛", g + 1); });
      segments.push_back({std::move(rec.t_patch), std::move(rec.state_patch)});
    }
  }

  for (std::size_t layer = 1; segments.size() >= 2 && all_converged; ++layer) {
    const std::size_t n = segments.size();
    const std::size_t n_joined = n / 2;
    if (settings.verbose) {
      write_progress_line(format("合并阶段 {}: {} 段 -> {} 段", layer, n, n - n_joined));
    }
    std::vector<Segment> joined(n_joined);
    for (std::size_t j = 0; j < n_joined; ++j) {
      joined[j] = std::move(segments[2 * j]);
      append_segment(joined[j], segments[2 * j + 1]);
    }
    auto results = parallel_map<Result<MultipleShootingRecord>>(
        n_joined, parallel, [&](std::size_t j) {
          if (settings.verbose) {
            write_progress_line(
                format("  合并层 {} 段 {}: {} 节点", layer, j + 1, joined[j].t.size()));
          }
          return correct(joined[j]);
        });
    std::vector<Segment> next;
    next.reserve(n - n_joined);
    for (std::size_t j = 0; j < results.size(); ++j) {
      if (!results[j]) return fail(std::move(results[j]).error());
      MultipleShootingRecord& rec = *results[j];
      all_converged &=
          totals.add(rec, [&] { return format("分层合并第 {} 层段 {} 未收敛", layer, j + 1); });
      next.push_back({std::move(rec.t_patch), std::move(rec.state_patch)});
    }
    if (n % 2 == 1) next.push_back(std::move(segments[n - 1]));
    segments = std::move(next);
  }

  SegmentedShootingRecord out;
  if (!segments.empty()) {
    Segment whole = std::move(segments[0]);
    for (std::size_t s = 1; s < segments.size(); ++s) append_segment(whole, segments[s]);
    out.t_patch = std::move(whole.t);
    out.state_patch = std::move(whole.x);
  }
  out.status = totals.status;
  out.message = totals.failure.empty()
                    ? std::string(outcome_words(ShootingStatus::Converged).message)
                    : totals.failure + "（残差 " + fmt_exp(totals.overall_max, 3) + "）";
  out.total_iterations = totals.iterations;
  out.max_residual = totals.overall_max;
  out.stage_residuals = std::move(totals.stage_residuals);
  out.n_segments = ranges.size();
  return out;
}

}  // namespace tavex::shooting
