// Cooperative interruption: the owner thread's clock-paced calls of the hook
// and the pacing thread that bounds the time between clock reads.
#include "core/base/interrupt.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <limits>
#include <thread>

#include "core/base/fork_handlers.hpp"

namespace tavex {

namespace detail {

constinit thread_local ThreadInterrupt this_thread_interrupt{};
constinit std::atomic<std::uint32_t> interrupt_pulse{0};

namespace {

// The clock is read about this often, whatever a poll costs: the stride
// between reads doubles or halves until reads are this far apart.
constexpr std::int64_t kClockReadNs = 1'000'000;
constexpr std::uint32_t kMaxStride = 1u << 20;
// The hook takes the interpreter lock, which may wait for another thread's
// switch interval (5 ms by default): asked 20 times a second it costs little
// and still answers well within a fifth of a second.
constexpr std::int64_t kHookPeriodNs = 50'000'000;
// The longest a poll site may go without a clock read, whatever its polls
// cost: a tenth of the hook period.
constexpr auto kPulsePeriod = std::chrono::milliseconds(5);

// Scopes with a hook, in the process and on this thread; the pacing thread
// sleeps while there are none.
std::atomic<std::uint32_t> live_scopes{0};
constinit thread_local std::uint32_t live_scopes_here = 0;
std::atomic<bool> pacer_started{false};

void pace() {
  for (;;) {
    live_scopes.wait(0, std::memory_order_relaxed);
    std::this_thread::sleep_for(kPulsePeriod);
    interrupt_pulse.fetch_add(1, std::memory_order_relaxed);
  }
}

// Signals raised by a thread's own faults: they reach the faulting thread
// whatever its mask, and blocking them would only hide a crash.
constexpr int kSynchronousSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Sets the calling thread's signal mask to every asynchronous signal for
// its lifetime, then restores the one it had.
class AsynchronousSignalsBlocked {
 public:
  AsynchronousSignalsBlocked() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int signal : kSynchronousSignals) sigdelset(&blocked, signal);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous_);
  }
  ~AsynchronousSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AsynchronousSignalsBlocked(const AsynchronousSignalsBlocked&) = delete;
  AsynchronousSignalsBlocked& operator=(const AsynchronousSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Started at the first run; a thread that cannot be started is tried again
// at the next one, and meanwhile the countdown alone paces the polls.
void start_pacer() {
  if (pacer_started.load(std::memory_order_relaxed)) return;
  bool expected = false;
  if (!pacer_started.compare_exchange_strong(expected, true)) return;
  // NOTE: a new thread starts with its creator's mask. The pacer must take
  // no signal meant for the process (Ctrl-C): the kernel would hand it one
  // that the main thread does not block at that moment, and the main
  // thread, asleep in a system call, would not wake to run the handler.
  const AsynchronousSignalsBlocked blocked_while_starting;
  try {
    std::thread pacer(pace);
    // Named before anyone can see it, so that a count of the process's
    // threads can tell it apart.
    (void)pthread_setname_np(pacer.native_handle(), "tavex-pulse");
    pacer.detach();
  } catch (...) {
    pacer_started.store(false);
  }
}

// NOTE: a forked child has only the forking thread: no pacer, and no scopes
// but the ones on that thread's stack (a fork from a signal handler in the
// middle of a run). Its next slow poll starts a pacer of its own.
void forget_pacer_in_child() {
  pacer_started.store(false, std::memory_order_relaxed);
  live_scopes.store(live_scopes_here, std::memory_order_relaxed);
}
[[maybe_unused]] const bool pacer_fork_steps =
    set_fork_steps(ForkStage::pacer, {.child = forget_pacer_in_child});

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ask_hook(InterruptFrame& frame, std::int64_t now) {
  if (now < frame.next_hook_ns) return false;
  // NOTE: no second question while one is open: the hook may run code that
  // polls this run again (a signal handler that calls into the module), and
  // a hook that took the interpreter lock would wait for itself.
  frame.next_hook_ns = std::numeric_limits<std::int64_t>::max();
  const bool stop = frame.hook(frame.context);
  // NOTE: the period counts from the end of the question: a hook that
  // waited long for the interpreter lock does not ask again at once.
  frame.next_hook_ns = now_ns() + kHookPeriodNs;
  if (!stop) return false;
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
  t.pulse = interrupt_pulse.load(std::memory_order_relaxed);
  start_pacer();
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
  detail::this_thread_interrupt = {&frame_, true, 1,
                                   detail::interrupt_pulse.load(std::memory_order_relaxed)};
  ++detail::live_scopes_here;
  if (detail::live_scopes.fetch_add(1, std::memory_order_relaxed) == 0) {
    detail::live_scopes.notify_all();
  }
  detail::start_pacer();
}

InterruptScope::~InterruptScope() {
  detail::live_scopes.fetch_sub(1, std::memory_order_relaxed);
  --detail::live_scopes_here;
  detail::this_thread_interrupt = previous_;
}

InterruptAdoption::InterruptAdoption(detail::InterruptFrame* frame)
    : previous_(detail::this_thread_interrupt) {
  detail::this_thread_interrupt = {frame, false, 1, 0};
}

InterruptAdoption::~InterruptAdoption() { detail::this_thread_interrupt = previous_; }

}  // namespace tavex
