// Whole batches through the module's SPICE instance in one call: epochs to
// UTC calendar fields, body states over many epochs, and states between
// J2000 and the pulsating Earth-Moon synodic frame.
#include "core/spice/frame_convert.hpp"

#include "core/base/format.hpp"
#include "core/base/interrupt.hpp"
#include "core/spice/utc_fields.hpp"

namespace tavex::frame_convert {

namespace {

spice_ffi::FfiResult<synodic::State6> moon_state(double et) {
  spice_ffi::ensure_bodies_registered();
  auto read = spice_ffi::spkezr("MOON", et, "J2000", "NONE", "EARTH");
  if (!read) return fail(std::move(read).error());
  return read->state;
}

synodic::State6 state_at(const std::vector<double>& flat, std::size_t i) {
  const double* s = flat.data() + 6 * i;
  return {s[0], s[1], s[2], s[3], s[4], s[5]};
}

template <class Convert>
spice_ffi::FfiResult<std::vector<double>> convert_batch(const std::vector<double>& states,
                                                        const std::vector<double>& t_syn,
                                                        const SynodicScales& scales,
                                                        Convert convert) {
  std::vector<double> out;
  out.reserve(states.size());
  for (std::size_t i = 0; i < t_syn.size(); ++i) {
    if (interrupt_requested()) return fail(spice_ffi::SpiceFfiError{kInterruptedText});
    auto frame = rotation_and_rate(synodic_epoch(t_syn[i], scales));
    if (!frame) return fail(std::move(frame).error());
    synodic::State6 s = convert(*frame, state_at(states, i), scales.mu, scales.t_c);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

}  // namespace

double synodic_epoch(double t_syn, const SynodicScales& scales) {
  return t_syn * scales.t_c + scales.et0;
}

spice_ffi::FfiResult<synodic::SynodicFrame> rotation_and_rate(double et) {
  auto now = moon_state(et);
  if (!now) return fail(std::move(now).error());
  auto before = moon_state(et - 1.0);
  if (!before) return fail(std::move(before).error());
  auto after = moon_state(et + 1.0);
  if (!after) return fail(std::move(after).error());
  return synodic::synodic_frame(*now, *before, *after);
}

spice_ffi::FfiResult<std::vector<double>> j2000_to_synodic(const std::vector<double>& states,
                                                           const std::vector<double>& t_syn,
                                                           const SynodicScales& scales) {
  return convert_batch(states, t_syn, scales, synodic::j2000_to_synodic);
}

spice_ffi::FfiResult<std::vector<double>> synodic_to_j2000(const std::vector<double>& states,
                                                           const std::vector<double>& t_syn,
                                                           const SynodicScales& scales) {
  return convert_batch(states, t_syn, scales, synodic::synodic_to_j2000);
}

spice_ffi::FfiResult<std::vector<double>> body_states(const std::string& target,
                                                      const std::string& observer,
                                                      const std::vector<double>& ets) {
  std::vector<double> out;
  out.reserve(6 * ets.size());
  for (double et : ets) {
    if (interrupt_requested()) return fail(spice_ffi::SpiceFfiError{kInterruptedText});
    spice_ffi::ensure_bodies_registered();
    auto read = spice_ffi::spkezr(target, et, "J2000", "NONE", observer);
    if (!read) return fail(std::move(read).error());
    out.insert(out.end(), read->state.begin(), read->state.end());
  }
  return out;
}

Result<UtcColumns, UtcBatchError> et_to_utc_fields(const std::vector<double>& ets) {
  spice_ffi::ensure_bodies_registered();
  UtcColumns out;
  for (auto* column : {&out.years, &out.months, &out.days, &out.hours, &out.minutes}) {
    column->reserve(ets.size());
  }
  out.seconds.reserve(ets.size());
  for (double et : ets) {
    if (interrupt_requested()) {
      return fail(UtcBatchError{spice_ffi::SpiceFfiError{kInterruptedText}, false});
    }
    auto text = spice_ffi::et2utc(et, 0);
    if (!text) return fail(UtcBatchError{std::move(text).error(), false});
    auto fields = ephem::parse_utc_fields(*text);
    if (!fields) {
      return fail(UtcBatchError{{"et2utc 输出格式异常: " + fmt_debug_str(*text)}, true});
    }
    out.years.push_back(fields->year);
    out.months.push_back(fields->month);
    out.days.push_back(fields->day);
    out.hours.push_back(fields->hour);
    out.minutes.push_back(fields->minute);
    out.seconds.push_back(fields->seconds);
  }
  return out;
}

}  // namespace tavex::frame_convert
