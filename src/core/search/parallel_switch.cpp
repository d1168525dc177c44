// Serial/parallel switches of the searches. The caller reads the variable
// on every call and passes its value; nothing is cached here.
#include "core/search/parallel_switch.hpp"

#include <cstring>

namespace tavex::search {

namespace {

// NOTE: a value that is not valid UTF-8 can never be the text "0", so the
// byte comparison already treats it as "not 0".
bool is_exactly_zero(const char* value) { return value != nullptr && std::strcmp(value, "0") == 0; }

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, at most
// U+10FFFF.
bool is_valid_utf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char b = *p;
    int extra;
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      extra = 0;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    ++p;
    for (int k = 0; k < extra; ++k, ++p) {
      if (*p < lo || *p > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
  }
  return true;
}

}  // namespace

bool resolve_parallel_flag(std::optional<bool> parallel, const char* env_value) {
  if (parallel) return *parallel;
  return !is_exactly_zero(env_value);
}

bool resolve_manifold_parallel_flag(std::optional<bool> parallel,
                                    std::optional<unsigned long long> n_workers,
                                    const char* env_value) {
  if (parallel) return *parallel;
  if (n_workers && *n_workers >= 2) return true;
  return env_value != nullptr && is_valid_utf8(env_value) && !is_exactly_zero(env_value);
}

}  // namespace tavex::search
