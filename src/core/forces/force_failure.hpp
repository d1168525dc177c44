// The failure of a force evaluation: its text, and what kind of failure it
// is. Step loops read the kind to tell a failure that belongs to one trial
// stage from one that belongs to the trajectory.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "core/base/result.hpp"

namespace tavex::forces {

enum class ForceFailureKind {
  // The model cannot be evaluated at this state or epoch.
  fatal,
  // A stage of a trial step strayed where the model does not apply (drag
  // below the Earth's surface) while the trajectory may not: a shorter step
  // may avoid it.
  stage_out_of_domain,
};

// The text is the failure's message as it reaches the caller; the kind
// travels beside it. Both are given at construction: a plain text never
// becomes a force failure on its own, so a right-hand side that returns one
// does not compile instead of silently making its failure fatal.
struct ForceFailure {
  ForceFailureKind kind = ForceFailureKind::fatal;
  std::string text;

  ForceFailure(ForceFailureKind failure_kind, std::string failure_text)
      : kind(failure_kind), text(std::move(failure_text)) {}

  bool shorter_step_may_avoid() const { return kind == ForceFailureKind::stage_out_of_domain; }
  // Display form, as the frame's error conversion reads it.
  const std::string& to_string() const { return text; }
};

// A failure of the kind that ends the trajectory, with its text.
inline ForceFailure fatal_force_failure(std::string text) {
  return ForceFailure(ForceFailureKind::fatal, std::move(text));
}

template <class T>
using ForceResult = Result<T, ForceFailure>;
using ForceStatus = Status<ForceFailure>;

// The failure of a stage evaluated at stage_t in a step that ends at
// step_end (moving in dir, +1 or -1). NOTE: RK89 evaluates f at c = 4/3, a
// third of a step beyond the step's end; a failure there (a time past the
// ephemeris cache's padded grid, a model's domain left) belongs to the trial
// step, not to the trajectory, and a shorter step may avoid it.
// Out of line and cold: a failure is rare, and its handling inlined into
// a step loop's right-hand side made the success path of every stage longer.
[[gnu::noinline, gnu::cold]] inline Failure<ForceFailure> stage_failure(ForceFailure&& failure,
                                                                        double stage_t,
                                                                        double step_end,
                                                                        double dir) {
  if ((stage_t - step_end) * dir > 0.0) failure.kind = ForceFailureKind::stage_out_of_domain;
  return fail(std::move(failure));
}

// The failure halves of the two conversions below, out of line.
// NOTE: apart so that the success paths, a check and a copy of the value,
// are small enough to be inlined into every force evaluation; with the
// moves of the text inside, each conversion was a call per force and per
// evaluation, some 5 % of an IAS15 run of a point mass.
template <class T>
[[gnu::noinline, gnu::cold]] ForceResult<T> fatal_failure_result(std::string&& text) {
  return fail(fatal_force_failure(std::move(text)));
}

template <class T>
[[gnu::noinline, gnu::cold]] Result<T, std::string> text_failure_result(ForceFailure&& failure) {
  return fail(std::move(failure.text));
}

// The result of a model whose every failure is fatal (it reports a text).
template <class T>
ForceResult<T> fatal_on_failure(Result<T, std::string>&& result) {
  if (result) return std::move(*result);
  return fatal_failure_result<T>(std::move(result).error());
}

// The same result where the failure goes on as its text alone.
template <class T>
Result<T, std::string> with_text_failure(ForceResult<T>&& result) {
  if (result) return std::move(*result);
  return text_failure_result<T>(std::move(result).error());
}

// NOTE: the kind cannot be dropped or invented by a conversion: neither a
// text nor a text result turns into a force failure, and a force failure
// turns into its text only where a caller takes `.text` by name.
static_assert(!std::is_constructible_v<ForceFailure, std::string>);
static_assert(!std::is_convertible_v<std::string, ForceFailure>);
static_assert(!std::is_constructible_v<ForceStatus, Failure<std::string>>);
static_assert(!std::is_constructible_v<ForceResult<double>, Result<double, std::string>>);
static_assert(!std::is_constructible_v<std::string, ForceFailure>);
static_assert(!std::is_constructible_v<Result<double, std::string>, ForceResult<double>>);

}  // namespace tavex::forces
