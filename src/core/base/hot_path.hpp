// Marks the numerical entry points whose whole inner loop should run with
// the widest vector instructions the processor offers.
#pragma once

// For __GLIBC__, which the C library's own headers define.
#include <cstddef>
#include <utility>

// Each marked function has everything it calls inlined into it and is
// compiled once for baseline x86-64 and once more for each listed extension;
// the loader picks the version once, by the processor it runs on.
// TAVEX_HOT_PATH suits short states, whose steps wait on the latency of
// each right-hand side; TAVEX_WIDE_HOT_PATH adds AVX-512 for long states
// (state-transition matrices), whose steps are bound by arithmetic
// throughput and profit from its 32 vector registers.
// NOTE: the AVX2 version has no fused multiply-add (FMA is a separate
// extension, left off); AVX-512F carries fused instructions of its own, but
// contraction is off everywhere (-ffp-contract=off) and no core calls
// std::fma, so none is emitted. All versions perform the same IEEE
// operations in the same order and return the same bits.
// NOTE: the loader's choice is an indirect function, which only some C
// libraries resolve (glibc does; musl, Mach-O and Windows do not, and GCC
// refuses the attribute there): elsewhere the marks are left off.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__GLIBC__)
#define TAVEX_HOT_PATH [[gnu::flatten, gnu::target_clones("avx2", "default")]]
#define TAVEX_WIDE_HOT_PATH [[gnu::flatten, gnu::target_clones("avx512f", "avx2", "default")]]
#else
#define TAVEX_HOT_PATH
#define TAVEX_WIDE_HOT_PATH
#endif

namespace tavex {

// Calls the marked function F from the file that defines it, so that what
// it throws (a refused SPICE lock, an allocation failure) reaches the caller.
// NOTE: GCC 12 takes a direct call to a multi-versioned function in its own
// file for one that cannot throw and gives the call no unwinding entry: an
// exception thrown below it ends the process (std::terminate) instead of
// reaching the caller's handler. Through a pointer it cannot see into, the
// call unwinds as any other; it is the same indirect call the loader's
// choice of version makes anyway. Callers in other files see a plain
// declaration and need none of this.
template <auto& F, class... Args>
[[gnu::always_inline]] inline decltype(auto) call_hot_path(Args&&... args) {
  auto* function = &F;
  asm("" : "+r"(function));
  return function(std::forward<Args>(args)...);
}

}  // namespace tavex
