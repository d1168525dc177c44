// The failure of a force evaluation: its text, and what kind of failure it
// is. Step loops read the kind to tell a failure that belongs to one trial
// stage from one that belongs to the trajectory.
#pragma once

#include <string>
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
// travels beside it and is dropped where the failure becomes a plain text.
// NOTE: a text, so that every caller that passes a force failure on as its
// own message keeps doing so unchanged; a plain text is a fatal failure.
struct ForceFailure : std::string {
  ForceFailureKind kind = ForceFailureKind::fatal;

  ForceFailure() = default;
  ForceFailure(std::string text) : std::string(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  ForceFailure(const char* text) : std::string(text) {}             // NOLINT(google-explicit-constructor)
  ForceFailure(ForceFailureKind failure_kind, std::string text)
      : std::string(std::move(text)), kind(failure_kind) {}

  bool shorter_step_may_avoid() const { return kind == ForceFailureKind::stage_out_of_domain; }
};

template <class T>
using ForceResult = Result<T, ForceFailure>;
using ForceStatus = Status<ForceFailure>;

}  // namespace tavex::forces
