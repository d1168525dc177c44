// Cooperative interruption: the owner thread's clock-paced calls of the hook.
#include "core/base/interrupt.hpp"

#include <algorithm>
#include <chrono>

namespace tavex {

namespace detail {

constinit thread_local ThreadInterrupt this_thread_interrupt{};

namespace {

// The clock is read about this often, whatever a poll costs: the stride
// between reads doubles or halves until reads are this far apart.
constexpr std::int64_t kClockReadNs = 1'000'000;
constexpr std::uint32_t kMaxStride = 1u << 20;
// The hook takes the interpreter lock, which may wait for another thread's
// switch interval (5 ms by default): asked 20 times a second it costs little
// and still answers well within a fifth of a second.
constexpr std::int64_t kHookPeriodNs = 50'000'000;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ask_hook(InterruptFrame& frame, std::int64_t now) {
  if (now < frame.next_hook_ns) return false;
  frame.next_hook_ns = now + kHookPeriodNs;
  if (!frame.hook(frame.context)) return false;
  frame.stop.store(true, std::memory_order_relaxed);
  return true;
}

}  // namespace

bool poll_interrupt_slow(ThreadInterrupt& t) {
  InterruptFrame& frame = *t.frame;
  const std::int64_t now = now_ns();
  const std::int64_t elapsed = now - frame.last_read_ns;
  frame.last_read_ns = now;
  if (elapsed < kClockReadNs / 2) {
    frame.stride = std::min(frame.stride * 2, kMaxStride);
  } else if (elapsed > kClockReadNs * 2) {
    frame.stride = std::max(frame.stride / 2, 1u);
  }
  t.countdown = frame.stride;
  return ask_hook(frame, now);
}

ThreadInterrupt* this_thread_interrupt_state() { return &this_thread_interrupt; }

}  // namespace detail

bool interrupt_requested_now() {
  detail::ThreadInterrupt& t = detail::this_thread_interrupt;
  if (t.frame == nullptr) return false;
  if (t.frame->stop.load(std::memory_order_relaxed)) return true;
  if (!t.owner) return false;
  return detail::ask_hook(*t.frame, detail::now_ns());
}

InterruptScope::InterruptScope(InterruptHook hook, void* context)
    : previous_(detail::this_thread_interrupt) {
  frame_.hook = hook;
  frame_.context = context;
  const std::int64_t now = detail::now_ns();
  frame_.last_read_ns = now;
  // NOTE: the first question waits one period: a signal that arrived before
  // the run started is the caller's to see, and short calls never pay for
  // the lock.
  frame_.next_hook_ns = now + detail::kHookPeriodNs;
  detail::this_thread_interrupt = {&frame_, true, 1};
}

InterruptScope::~InterruptScope() { detail::this_thread_interrupt = previous_; }

InterruptAdoption::InterruptAdoption(detail::InterruptFrame* frame)
    : previous_(detail::this_thread_interrupt) {
  detail::this_thread_interrupt = {frame, false, 1};
}

InterruptAdoption::~InterruptAdoption() { detail::this_thread_interrupt = previous_; }

}  // namespace tavex
