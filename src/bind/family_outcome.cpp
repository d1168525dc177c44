// Family outcomes as Python dicts: fixed keys in a fixed order, every member
// diagnostic present (None when absent).
#include "bind/family_outcome.hpp"

#include <optional>
#include <utility>

#include "bind/convert.hpp"

namespace tavex::bind {

namespace {

using tavex::families::Member;

PyObject* optional_float(const std::optional<double>& v) {
  if (!v) Py_RETURN_NONE;
  return to_py_float(*v);
}

PyObject* optional_count(const std::optional<std::uint64_t>& v) {
  if (!v) Py_RETURN_NONE;
  return to_py_uint(*v);
}

PyObject* member_to_python(const Member& m) {
  return DictBuilder()
      .set("states", to_py_rows(m.states))
      .set("times", to_py_list(m.times))
      .set("period", optional_float(m.period))
      .set("closure_error", optional_float(m.closure_error))
      .set("amplitude_km", optional_float(m.amplitude_km))
      .set("perilune_height_km", optional_float(m.perilune_height_km))
      .set("sampling_fraction", optional_float(m.sampling_fraction))
      .set("jacobi_drift", optional_float(m.jacobi_drift))
      .set("newton_iterations", optional_count(m.newton_iterations))
      .set("tangent_system_rank", optional_count(m.tangent_system_rank))
      .set("tangent_system_condition", optional_float(m.tangent_system_condition))
      .set("augmented_system_rank", optional_count(m.augmented_system_rank))
      .set("augmented_system_condition", optional_float(m.augmented_system_condition))
      .set("step_size", optional_float(m.step_size))
      .finish();
}

}  // namespace

PyObject* outcome_to_python(tavex::families::Outcome&& outcome) {
  const tavex::families::Outcome o = std::move(outcome);
  Ref members(to_py_list_of(o.members, member_to_python));
  if (!members) return nullptr;
  return DictBuilder()
      .set("family_type", to_py_str(o.family_type))
      .set("periodicity", to_py_str(o.periodicity))
      .set("status", to_py_str(o.status))
      .set("cause", to_py_str(o.cause))
      .set("message", to_py_str(o.message))
      .set("requested_members", to_py_uint(o.requested_members))
      .set("generated_members", to_py_uint(o.members.size()))
      .set("members", members.release())
      .finish();
}

}  // namespace tavex::bind
