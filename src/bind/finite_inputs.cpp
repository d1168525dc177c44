// Finiteness, sign and tolerance checks shared by the entry points.
#include "bind/finite_inputs.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "bind/errors.hpp"
#include "core/base/finite.hpp"
#include "core/base/format.hpp"
#include "core/base/memory_limit.hpp"

namespace tavex::bind {

namespace {

// NOTE: every test is written so that NaN fails it.
bool require(bool holds, std::string_view name, double value, Wording wording,
             const char* english, const char* chinese) {
  if (holds) return true;
  const char* pattern = wording == Wording::english ? english : chinese;
  raise_value_error(format(pattern, name, value));
  return false;
}

// Index of the first value that is not finite; only called once one is known
// to be there.
std::size_t first_non_finite(std::span<const double> values) {
  std::size_t i = 0;
  while (std::isfinite(values[i])) ++i;
  return i;
}

}  // namespace

bool check_finite(double value, std::string_view name, Wording wording) {
  return require(std::isfinite(value), name, value, wording, "{} must be finite, got {}",
                 "{} 必须为有限值，得到 {}");
}

bool check_finite(std::span<const double> values, std::string_view name, Wording wording) {
  // NOTE: the entry's name is formatted only for the refusal: lists of
  // thousands of coefficients are checked on every call.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) return check_finite(values[i], format("{}[{}]", name, i), wording);
  }
  return true;
}

bool check_finite(const std::vector<std::vector<double>>& rows, std::string_view name,
                  Wording wording) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<double>& row = rows[r];
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (!std::isfinite(row[i])) {
        return check_finite(row[i], format("{}[{}][{}]", name, r, i), wording);
      }
    }
  }
  return true;
}

bool check_finite_result(std::span<const double> result, std::string_view name, double value,
                         Wording wording) {
  if (tavex::all_finite(result.data(), result.size())) return true;
  const std::size_t i = first_non_finite(result);
  raise_value_error(
      wording == Wording::english
          ? format("{} = {} is out of range: the result would hold {} at index {}", name,
                   fmt_debug_float(value), result[i], i)
          : format("{} = {} 超出可计算范围：结果第 {} 项将为 {}", name, fmt_debug_float(value), i,
                   result[i]));
  return false;
}

bool check_finite_result(std::span<const double> result, std::string_view inputs,
                         Wording wording) {
  if (tavex::all_finite(result.data(), result.size())) return true;
  const double bad = result[first_non_finite(result)];
  raise_value_error(wording == Wording::english
                        ? format("out of range ({}): the result would hold {}", inputs, bad)
                        : format("超出可计算范围（{}）：结果将含 {}", inputs, bad));
  return false;
}

bool check_finite_span(const std::pair<double, double>& t_span) {
  const std::array<double, 2> ends{t_span.first, t_span.second};
  return check_finite(ends, "t_span");
}

bool check_positive(double value, std::string_view name, Wording wording) {
  return require(std::isfinite(value) && value > 0.0, name, value, wording,
                 "{} must be finite and positive, got {}", "{} 必须为正的有限值，得到 {}");
}

bool check_non_negative(double value, std::string_view name, Wording wording) {
  return require(std::isfinite(value) && value >= 0.0, name, value, wording,
                 "{} must be finite and non-negative, got {}", "{} 必须为非负有限值，得到 {}");
}

bool check_count_fits(std::uint64_t count, std::uint64_t bytes_each, std::string_view name,
                      Wording wording) {
  return check_bytes_fit(count, static_cast<double>(count) * static_cast<double>(bytes_each),
                         name, wording);
}

bool check_grid_fits(std::uint64_t n, std::uint64_t m, std::uint64_t bytes_each,
                     std::string_view name, Wording wording) {
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(n, m, &count)) count = UINT64_MAX;
  return check_count_fits(count, bytes_each, name, wording);
}

bool check_bytes_fit(std::uint64_t count, double bytes, std::string_view name, Wording wording,
                     std::string_view estimate) {
  if (bytes < kNegligibleBytes) return true;
  const auto memory = usable_memory_bytes();
  if (!memory) return true;  // unknown: the allocator decides
  if (bytes <= *memory) return true;
  const bool english = wording == Wording::english;
  const std::string needed = fmt_exp(bytes, 3);
  const std::string need =
      estimate.empty()
          ? format(english ? "needs at least {} bytes" : "需要至少 {} 字节", needed)
          : format(english ? "needs about {} bytes ({})" : "需要约 {} 字节（{}）", needed, estimate);
  const char* pattern = english
                            ? "{} = {} {}, more than the {} bytes of memory this process may use"
                            : "{} = {} {}，超过本进程可用内存 {} 字节";
  raise(PyExc_MemoryError, format(pattern, name, count, need, fmt_exp(*memory, 3)));
  return false;
}

bool check_tolerances(double rtol, double atol) {
  const bool usable = std::isfinite(rtol) && std::isfinite(atol) && rtol >= 0.0 && atol >= 0.0 &&
                      (rtol > 0.0 || atol > 0.0);
  if (usable) return true;
  raise_value_error(format(
      "rtol and atol must be finite and non-negative, and not both zero, got rtol={}, atol={}",
      rtol, atol));
  return false;
}

}  // namespace tavex::bind
