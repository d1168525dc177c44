// The checks entry points make of their numbers before any work: states,
// model parameters and times finite, positive or non-negative where the
// model needs it, tolerances usable. Each sets ValueError naming the
// argument and returns false when it fails.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tavex::bind {

// The language of an entry point's other messages, which its refusals keep.
enum class Wording { english, chinese };

// "{name} must be finite, got {value}" / "{name} 必须为有限值，得到 {value}".
bool check_finite(double value, std::string_view name, Wording wording = Wording::english);

// The same for the first entry that is NaN or infinite, named "{name}[{i}]".
bool check_finite(std::span<const double> values, std::string_view name,
                  Wording wording = Wording::english);

// The same for a list of rows, the entry named "{name}[{row}][{i}]".
bool check_finite(const std::vector<std::vector<double>>& rows, std::string_view name,
                  Wording wording = Wording::english);

// The same for a time span: "t_span[{i}] must be finite, got {value}".
bool check_finite_span(const std::pair<double, double>& t_span);

// For a result that finite inputs made non-finite (an overflow, an epoch
// too far for the model's series): "{name} = {value} is out of range: the
// result would hold {bad} at index {i}" / "{name} = {value} 超出可计算范围：
// 结果第 {i} 项将为 {bad}", naming the input that reached it; the value is
// written as a float reads in Python (1e308, 5e-324).
bool check_finite_result(std::span<const double> result, std::string_view name, double value,
                         Wording wording = Wording::english);

// The same where several inputs reach the result together, `inputs` naming
// them ("r_sc and mu"): "out of range ({inputs}): the result would hold
// {bad}" / "超出可计算范围（{inputs}）：结果将含 {bad}".
bool check_finite_result(std::span<const double> result, std::string_view inputs,
                         Wording wording = Wording::english);

// "{name} must be finite and positive, got {value}" /
// "{name} 必须为正的有限值，得到 {value}".
bool check_positive(double value, std::string_view name, Wording wording = Wording::english);

// "{name} must be finite and non-negative, got {value}" /
// "{name} 必须为非负有限值，得到 {value}". −0.0 passes.
bool check_non_negative(double value, std::string_view name, Wording wording = Wording::english);

// False with MemoryError "{name} = {count} needs at least {bytes} bytes, more
// than the {memory} bytes of memory this process may use" / "{name} = {count}
// 需要至少 {bytes} 字节，超过本进程可用内存 {memory} 字节" set when `count` results
// of `bytes_each` bytes cannot all be held in the memory this process may
// use (usable_memory_bytes: physical memory, capped by the control groups
// and by the room the address-space and data limits leave). `bytes_each`
// counts the native buffers and the Python objects of one result
// (result_bytes.hpp).
// NOTE: such a count would otherwise allocate and fill gigabytes for
// seconds before the allocator refuses, or the machine runs out.
bool check_count_fits(std::uint64_t count, std::uint64_t bytes_each, std::string_view name,
                      Wording wording = Wording::english);

// The same for a grid of n × m results: the count is their product, which
// saturates at 2^64 − 1 rather than wrap.
bool check_grid_fits(std::uint64_t n, std::uint64_t m, std::uint64_t bytes_each,
                     std::string_view name, Wording wording = Wording::english);

// The same for `n_outputs` output times of `bytes_each` bytes, named
// "len(t_eval)".
inline bool check_outputs_fit(std::uint64_t n_outputs, std::uint64_t bytes_each) {
  return check_count_fits(n_outputs, bytes_each, "len(t_eval)");
}

// Below this many bytes (16 MiB) a count passes without a look at the
// limits: building its result takes milliseconds, and an allocation that
// fails still raises MemoryError naming the entry point. Most calls (a
// Lambert pair, a fate-map cell) then pay for no system call.
inline constexpr double kNegligibleBytes = 0x1p24;

// The same refusal for a count (a degree, an order) whose work needs `bytes`
// in all, however that total grows with it. Where `bytes` is an estimate,
// `estimate` says what it counts, and the text reads "{name} = {count}
// needs about {bytes} bytes ({estimate}), more than …" / "{name} = {count}
// 需要约 {bytes} 字节（{estimate}），超过…".
bool check_bytes_fit(std::uint64_t count, double bytes, std::string_view name,
                     Wording wording = Wording::english, std::string_view estimate = {});

// False with ValueError "rtol and atol must be finite and non-negative, and
// not both zero, got rtol={}, atol={}" set.
// NOTE: a negative or NaN tolerance turns every error test into a rejection
// or an acceptance whatever the error, and two zero tolerances ask for an
// exact solution; either ends in a collapse or in a silently wrong result.
bool check_tolerances(double rtol, double atol);

// The one tolerance of a propagator that has no second one: positive.
inline bool check_tolerance(double tol, std::string_view name) {
  return check_positive(tol, name);
}

}  // namespace tavex::bind
