// Whole batches through the module's SPICE instance in one call: epochs to
// UTC calendar fields, body states over many epochs, and states between
// J2000 and the pulsating Earth-Moon synodic frame. Every point queries the
// toolkit on the direct road; the ephemeris cache is never consulted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/spice/spice_ffi.hpp"
#include "core/spice/synodic.hpp"

namespace tavex::frame_convert {

// The frame at et from the geocentric Moon at et, et - 1 s and et + 1 s
// (queried in that order); the first failing query ends it.
spice_ffi::FfiResult<synodic::SynodicFrame> rotation_and_rate(double et);

// Scales of the dimensionless synodic states: the synodic time t maps to
// the ephemeris time t·t_c + et0.
struct SynodicScales {
  double et0 = 0.0;
  double mu = 0.0;
  double t_c = 1.0;
};

// The ephemeris time of the synodic time `t_syn`.
double synodic_epoch(double t_syn, const SynodicScales& scales);

// Flat batches of 6·n values, one state per synodic time (lengths checked
// by the caller).
spice_ffi::FfiResult<std::vector<double>> j2000_to_synodic(const std::vector<double>& states,
                                                           const std::vector<double>& t_syn,
                                                           const SynodicScales& scales);
spice_ffi::FfiResult<std::vector<double>> synodic_to_j2000(const std::vector<double>& states,
                                                           const std::vector<double>& t_syn,
                                                           const SynodicScales& scales);

// Geometric J2000 states of target relative to observer, 6 per epoch.
spice_ffi::FfiResult<std::vector<double>> body_states(const std::string& target,
                                                      const std::string& observer,
                                                      const std::vector<double>& ets);

struct UtcColumns {
  std::vector<std::int32_t> years, months, days, hours, minutes;
  std::vector<double> seconds;
};

// UTC calendar fields at whole seconds. A toolkit failure comes back as
// its error; an unexpected ISO text as the message
// "et2utc 输出格式异常: {:?}" (flagged by `format_error`).
struct UtcBatchError {
  spice_ffi::SpiceFfiError error;
  bool format_error = false;
};
Result<UtcColumns, UtcBatchError> et_to_utc_fields(const std::vector<double>& ets);

}  // namespace tavex::frame_convert
