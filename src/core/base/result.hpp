// Value-or-error return type of every numerical core: cores report failures
// as values and never throw across their public boundary.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavex {

// The error half of a Result, kept distinct so that Result<std::string>
// stays unambiguous.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

inline Failure<std::string> fail(const char* text) { return {std::string(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Failure<F> failure) : data_(std::in_place_index<1>, E(std::move(failure.error))) {}
  // The same value, or the same failure in another error type: implicit
  // where the error converts implicitly (a richer error narrowed to its
  // text), explicit where it must be built (a text widened to a richer one).
  template <class F,
            class = std::enable_if_t<!std::is_same_v<E, F> && std::is_constructible_v<E, F>>>
  explicit(!std::is_convertible_v<F, E>) Result(Result<T, F> other)
      : data_(other ? decltype(data_)(std::in_place_index<0>, std::move(*other))
                    : decltype(data_)(std::in_place_index<1>, E(std::move(other).error()))) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, E> data_;
};

// Result of an operation that yields nothing but may fail.
struct Unit {};

template <class E = std::string>
using Status = Result<Unit, E>;

inline Unit ok_status() { return {}; }

}  // namespace tavex
