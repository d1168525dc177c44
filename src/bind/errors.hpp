// Raising Python exceptions from entry points: plain classes with a text,
// the host package's PropagationFailure, and the unrecoverable-failure class.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "bind/py.hpp"
#include "bind/run_end_rules.hpp"
#include "core/base/unrecoverable.hpp"
#include "core/integrate/run_outcome.hpp"

namespace tavex::bind {

// Set `type(text)` as the current exception; always returns nullptr so that
// entry points can `return raise(...)`.
PyObject* raise(PyObject* type, std::string_view text);
inline PyObject* raise_value_error(std::string_view text) { return raise(PyExc_ValueError, text); }
inline PyObject* raise_runtime_error(std::string_view text) { return raise(PyExc_RuntimeError, text); }
inline PyObject* raise_type_error(std::string_view text) { return raise(PyExc_TypeError, text); }

// Replace the pending exception, when it is of class `kind`, by one of the
// same class whose text is `prefix` followed by the old text. False either
// way, so that readers can `return prefix_pending_error(...)`.
bool prefix_pending_error(PyObject* kind, std::string_view prefix);

// Put `prefix` before the reason of a pending UnicodeEncodeError. False
// either way, as prefix_pending_error.
// NOTE: the class's text is built from its fields (codec, character,
// position, reason), so the reason is the one field that can carry the
// argument's name; the class and the other fields stay for callers that
// catch or read them.
bool prefix_pending_encode_error(std::string_view prefix);

// The exception to raise for a failed propagation: the host package's
// tavex.exceptions.PropagationFailure("{context}: {message}"), looked up
// anew on every call, or RuntimeError with the same text when the host
// class cannot be used. Returns a new reference.
PyObject* propagate_error_to_pyerr(std::string_view context, std::string_view message);

// Raise the exception built by propagate_error_to_pyerr; returns nullptr.
PyObject* raise_propagation_failure(std::string_view context, std::string_view message);

// A run's failure raised in the class of the entry point's `rules`
// (bind/run_end_rules.hpp), the one place every propagator's entry point
// raises its run's failure through, in the class raised_as gives:
// RuntimeError or ValueError "{head}: {text}" (the text alone without a
// head), or PropagationFailure "{head}: {text}". NOTE: a core that fails
// leaves no result to return, so its failure's end is one its rules raise
// on (their test holds the rows).
// Returns nullptr.
PyObject* raise_run_end(const RunEndRules& rules, const integrate::RunFailure& failure,
                        std::string_view head = {});

// The caller's side of a run that returned its output, ended as `outcome`
// says: true when the caller gets the output, after a RuntimeWarning on a
// warn row (short_run_text with `words`); false with the exception set,
// where the row raises the run's `failure`, or where a warnings filter
// makes the warning an error.
bool settle_run(const RunEndRules& rules, const integrate::RunOutcome& outcome,
                const ShortRunWords& words, const integrate::RunFailure* failure = nullptr);

// The unrecoverable-failure class (derives from BaseException), created on
// first use. Borrowed reference, or nullptr with an exception set.
PyObject* unrecoverable_failure_type();

// Report an unrecoverable failure on standard error and set it as the
// current exception. Returns nullptr.
PyObject* raise_unrecoverable(std::string_view message);

// True when the pending exception is a BaseException that is not an
// Exception (KeyboardInterrupt, SystemExit): such exceptions are never
// swallowed by the drivers that otherwise consume callback failures.
bool pending_exception_is_interrupt();

}  // namespace tavex::bind
