// Python entry points of the batch conversions: epochs to UTC fields, body
// states over many epochs, and states between J2000 and the Earth-Moon
// synodic frame, each batch in one call on the direct SPICE road.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bind/args.hpp"
#include "bind/finite_inputs.hpp"
#include "bind/spice_args.hpp"
#include "core/base/format.hpp"
#include "core/spice/frame_convert.hpp"

namespace {

using tavex::bind::check_finite;
using tavex::bind::check_positive;
using tavex::bind::ffi_failure;
using tavex::bind::Ref;
using tavex::bind::refuse_nul;
using tavex::bind::Wording;
namespace fc = tavex::frame_convert;

constexpr Wording kChinese = Wording::chinese;

// Flat states must hold 6 values per synodic time.
bool check_len(const char* name, std::size_t length, std::size_t n) {
  if (length == 6 * n) return true;
  tavex::bind::raise_value_error(
      tavex::format("{} 长度 {} 与时间点数 {} 不匹配（应为 6×n）", name, length, n));
  return false;
}

// The epoch t_syn[i]·t_c + et0 of every synodic time, finite itself: finite
// scales can still overflow.
// NOTE: the name is formatted only for the refusal: a batch of millions of
// times formatted every name for a second, deaf to Ctrl-C.
bool check_epochs(const std::vector<double>& t_syn, double et0, double t_c) {
  for (std::size_t i = 0; i < t_syn.size(); ++i) {
    const double et = fc::synodic_epoch(t_syn[i], {et0, 0.0, t_c});
    if (!std::isfinite(et)) {
      return check_finite(et, tavex::format("t_syn[{}]·t_c + et0", i), kChinese);
    }
  }
  return true;
}

PyObject* int_list(const std::vector<std::int32_t>& values) {
  return tavex::bind::to_py_list_of(values, [](std::int32_t v) { return PyLong_FromLong(v); });
}

using SynodicConversion = tavex::spice_ffi::FfiResult<std::vector<double>> (*)(
    const std::vector<double>&, const std::vector<double>&, const fc::SynodicScales&);

// The two directions read the same arguments and return the same flat form;
// `states_name` names the states argument in the length message.
PyObject* synodic_batch(tavex::bind::Args& args, const char* states_name,
                        SynodicConversion convert) {
  auto a = args.read<std::vector<double>, std::vector<double>, double, double, double>();
  if (!a) return nullptr;
  auto& [states, t_syn, et0, mu, t_c] = *a;
  if (!check_len(states_name, states.size(), t_syn.size())) return nullptr;
  // NOTE: a NaN or infinite epoch reaches the toolkit as a garbage record
  // address ("SPICE(DAFNEGADDR)"), and a NaN state or scale comes back as a
  // NaN state; both are refused before any query. A time unit of zero or
  // less is no time unit: synodic velocities are divided by it. The mass
  // parameter only shifts positions, so any finite value converts.
  if (!check_finite(states, states_name, kChinese) || !check_finite(t_syn, "t_syn", kChinese) ||
      !check_finite(et0, "et0", kChinese) || !check_finite(mu, "mu", kChinese) ||
      !check_positive(t_c, "t_c", kChinese) || !check_epochs(t_syn, et0, t_c)) {
    return nullptr;
  }
  auto out = tavex::bind::with_signal_watch([&] { return convert(states, t_syn, {et0, mu, t_c}); });
  if (!out) return ffi_failure(out.error());
  // NOTE: finite states and scales still overflow (a state near 1e308, a
  // time unit near 1e-308 dividing velocities): the first state whose
  // conversion did names its inputs.
  const auto bad =
      std::find_if(out->begin(), out->end(), [](double v) { return !std::isfinite(v); });
  if (bad != out->end()) {
    const auto k = static_cast<std::size_t>(bad - out->begin()) / 6;
    const std::string inputs =
        tavex::format("{}[{}:{}]、t_syn[{}]、et0、mu 与 t_c", states_name, 6 * k, 6 * k + 6, k);
    (void)tavex::bind::check_finite_result(*out, inputs, kChinese);
    return nullptr;
  }
  return tavex::bind::to_py_list(*out);
}

TAVEX_FUNCTION(batch_synodic_to_j2000_py,
               "batch_synodic_to_j2000_py(states_syn, t_syn, et0, mu, t_c)",
               "把一批无量纲地月会合系状态（扁平 6·n 个数）按各自的会合时刻转换为 J2000 "
               "状态（km、km/s）；坐标轴与长度单位随每一时刻的地心月球而变。") {
  return synodic_batch(args, "states_syn", fc::synodic_to_j2000);
}

TAVEX_FUNCTION(batch_j2000_to_synodic_py,
               "batch_j2000_to_synodic_py(states_j2000, t_syn, et0, mu, t_c)",
               "把一批 J2000 状态（km、km/s，扁平 6·n 个数）按各自的会合时刻转换为无量纲"
               "地月会合系状态；坐标轴与长度单位随每一时刻的地心月球而变。") {
  return synodic_batch(args, "states_j2000", fc::j2000_to_synodic);
}

TAVEX_FUNCTION(batch_body_states_py, "batch_body_states_py(target, observer, ets)",
               "一次查询目标相对观测者在多个历元的几何状态（J2000，km、km/s），"
               "返回扁平的 6·n 个数。") {
  auto a = args.read<std::string, std::string, std::vector<double>>();
  if (!a) return nullptr;
  auto& [target, observer, ets] = *a;
  if (refuse_nul(args, 0, target) || refuse_nul(args, 1, observer)) return nullptr;
  if (!check_finite(ets, "ets", kChinese)) return nullptr;
  auto out = tavex::bind::with_signal_watch([&] { return fc::body_states(target, observer, ets); });
  if (!out) return ffi_failure(out.error());
  return tavex::bind::to_py_list(*out);
}

TAVEX_FUNCTION(batch_et_to_utc_py, "batch_et_to_utc_py(et)",
               "把一批历元（TDB 秒）转换为 UTC 日历字段，返回 (年, 月, 日, 时, 分, 秒) "
               "六个等长列表，秒取整。") {
  auto a = args.read<std::vector<double>>();
  if (!a) return nullptr;
  auto& [ets] = *a;
  if (!check_finite(ets, "et", kChinese)) return nullptr;
  auto out = tavex::bind::with_signal_watch([&] { return fc::et_to_utc_fields(ets); });
  if (!out) {
    if (out.error().format_error) {
      return tavex::bind::raise_runtime_error(out.error().error.message);
    }
    return ffi_failure(out.error().error);
  }
  Ref columns[6] = {Ref(int_list(out->years)),   Ref(int_list(out->months)),
                    Ref(int_list(out->days)),    Ref(int_list(out->hours)),
                    Ref(int_list(out->minutes)), Ref(tavex::bind::to_py_list(out->seconds))};
  for (const Ref& column : columns) {
    if (!column) return nullptr;
  }
  return PyTuple_Pack(6, columns[0].get(), columns[1].get(), columns[2].get(), columns[3].get(),
                      columns[4].get(), columns[5].get());
}

}  // namespace
