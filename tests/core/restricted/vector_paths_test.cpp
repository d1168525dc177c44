// The restricted propagators are compiled for baseline x86-64, AVX2 and
// AVX-512 and must return the same bits on each. Here the same loop and
// fields are built once per instruction set and run wherever the processor
// has it; records and step counts are compared bit for bit.
#include <doctest/doctest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/restricted/bcr4bp_field.hpp"
#include "core/restricted/cr3bp_field.hpp"
#include "core/restricted/megno.hpp"
#include "core/restricted/propagation_loop.hpp"

using namespace tavex::restricted;

namespace {

constexpr double kMu = 0.012150585609624;
// Earth-Moon-Sun bicircular values (Simó, Gómez, Jorba & Masdemont 1995).
constexpr SunModel kSun{328900.54, 388.81114, -0.925195985520347, 0.3};

// Appends every record (label, then the state) and the counts to out.
template <std::size_t N, class Rhs>
inline void run_into(std::vector<double>& out, const PropagationRequest& request,
                     Continuation continuation, std::optional<std::size_t> error_dim,
                     std::array<double, N> y, Rhs rhs) {
  auto record = [&out](double label, double, const std::array<double, N>& s) {
    out.push_back(label);
    out.insert(out.end(), s.begin(), s.end());
  };
  auto run = run_propagation_loop(loop_settings(request, continuation, error_dim), y,
                                  [&rhs](double t, const double* s, double* ds) {
                                    rhs(t, s, ds);
                                    return RhsStatus(tavex::Unit{});
                                  },
                                  [](std::array<double, N>&) {}, record);
  REQUIRE(run.ok());
  out.push_back(static_cast<double>(run->steps));
  out.push_back(static_cast<double>(run->rejected));
}

template <std::size_t N>
inline std::array<double, N> start(const PropagationRequest& request) {
  std::array<double, N> y{};
  std::copy(request.initial_state.begin(), request.initial_state.end(), y.begin());
  if constexpr (N == 42) {
    for (std::size_t i = 0; i < 6; ++i) y[6 + 7 * i] = 1.0;
  } else if constexpr (N == 14) {
    y[6] = 1.0;
  }
  return y;
}

// Every model of the subsystem through the shared loop.
inline std::vector<double> all_models(const PropagationRequest& r) {
  std::vector<double> out;
  run_into(out, r, Continuation::index, std::nullopt, start<6>(r),
           [](double, const double* s, double* ds) { cr3bp_field(kMu, s, ds); });
  run_into(out, r, Continuation::time, 6, start<42>(r),
           [](double, const double* s, double* ds) { cr3bp_augmented_eom(kMu, s, ds); });
  run_into(out, r, Continuation::time, std::nullopt, start<6>(r),
           [](double t, const double* s, double* ds) { bcr4bp_field(kMu, kSun, t, s, ds); });
  run_into(out, r, Continuation::time, 6, start<42>(r), [](double t, const double* s, double* ds) {
    bcr4bp_augmented_eom(kMu, kSun, t, s, ds);
  });
  run_into(out, r, Continuation::time, 6, start<14>(r),
           [](double t, const double* s, double* ds) { cr3bp_megno_eom(kMu, t, s, ds); });
  run_into(out, r, Continuation::time, 6, start<14>(r), [](double t, const double* s, double* ds) {
    bcr4bp_megno_eom(kMu, kSun, t, s, ds);
  });
  return out;
}

[[gnu::flatten]] std::vector<double> baseline(const PropagationRequest& r) {
  return all_models(r);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAVEX_TEST_VECTOR_PATHS 1
[[gnu::flatten, gnu::target("avx2")]] std::vector<double> with_avx2(const PropagationRequest& r) {
  return all_models(r);
}
[[gnu::flatten, gnu::target("avx512f")]] std::vector<double> with_avx512(
    const PropagationRequest& r) {
  return all_models(r);
}
#endif

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST_CASE("every instruction-set version of the loop returns the same bits") {
  const std::array<State6, 3> states = {{{0.85, 0.02, 0.01, 0.0, 0.3, 0.0},
                                         {1.12, 0.0, 0.02, 0.0, 0.18, 0.01},
                                         {0.3 - kMu, 0.0, 0.05, 0.0, 1.5, 0.1}}};
  for (const State6& s : states) {
    PropagationRequest r;
    r.t_span = {0.5, 6.0};
    r.t_eval = {0.5, 1.0, 2.5, 4.0, 6.0};
    r.initial_state = s;
    r.rtol = 1e-12;
    const std::vector<double> reference = baseline(r);
    CHECK(reference.size() > 6 * 5);
#ifdef TAVEX_TEST_VECTOR_PATHS
    if (__builtin_cpu_supports("avx2")) CHECK(same_bits(with_avx2(r), reference));
    if (__builtin_cpu_supports("avx512f")) CHECK(same_bits(with_avx512(r), reference));
#endif
  }
}
