// Cooperative interruption of long cores: loops poll a cheap flag; the
// thread that started the run owns a hook (installed by whoever called the
// core) that decides, at a bounded rate, whether the run should stop. A
// pacing thread bounds the time between two looks at the clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace tavex {

// Asked on the installing thread whether the run should stop; true stops it.
using InterruptHook = bool (*)(void* context);

// Thrown by the parallel loops of the worker pool when a run stopped before
// every index ran, so that no partial result passes for a whole one. Cores
// that catch it (or any exception) turn it into their failure value; the
// caller that installed the hook recognises the stop either way.
struct Interrupted {};

// The failure text of a core that stopped because its run was interrupted.
inline constexpr const char* kInterruptedText = "interrupted";

namespace detail {

// One installed hook and the stop flag every thread of its run reads.
struct InterruptFrame {
  std::atomic<bool> stop{false};
  InterruptHook hook = nullptr;
  void* context = nullptr;
  // Owner thread only: polls between clock reads, the last read and the
  // earliest time the hook may be asked again (steady clock, ns).
  std::uint32_t stride = 1;
  std::int64_t last_read_ns = 0;
  std::int64_t next_hook_ns = 0;
};

// The frame a thread polls: its own (owner) or the one of the run whose
// chunks it takes.
struct ThreadInterrupt {
  InterruptFrame* frame = nullptr;
  bool owner = false;
  std::uint32_t countdown = 1;
  std::uint32_t pulse = 0;  // the pacing pulse at the owner's last clock read
};

extern constinit thread_local ThreadInterrupt this_thread_interrupt;

// Advanced every few milliseconds by the pacing thread while a hook is
// installed anywhere in the process.
extern constinit std::atomic<std::uint32_t> interrupt_pulse;

bool poll_interrupt_slow(ThreadInterrupt& t);
// The calling thread's state, out of line so that a caller keeps the address
// instead of asking the C library again.
ThreadInterrupt* this_thread_interrupt_state();

inline bool poll_interrupt(ThreadInterrupt& t) {
  InterruptFrame* frame = t.frame;
  if (frame == nullptr) return false;
  if (frame->stop.load(std::memory_order_relaxed)) return true;
  if (!t.owner) return false;
  // NOTE: the countdown is sized from the polls seen so far; once they get
  // dearer it could stand for seconds, so a new pulse ends it early.
  if (--t.countdown != 0 &&
      interrupt_pulse.load(std::memory_order_relaxed) == t.pulse) {
    return false;
  }
  return poll_interrupt_slow(t);
}

}  // namespace detail

// True once the current run should stop. Cheap enough for the innermost
// loops: two relaxed loads and a countdown; the clock is read about once a
// millisecond (at the latest one pulse later, however dear the polls have
// become) and the hook asked at most every few tens of milliseconds.
// Without an installed hook it is always false.
// NOTE: the thread's state is read by name here, not through a reference:
// under the undefined-behaviour sanitizer GCC 12 tests the address of a
// thread-local bound to a reference against null with flags that no
// instruction set (the address comes from a `lea`), and so reports a null
// state that is not there. poll_interrupt does the same for a state found
// through a pointer.
inline bool interrupt_requested() {
  using detail::this_thread_interrupt;
  detail::InterruptFrame* frame = this_thread_interrupt.frame;
  if (frame == nullptr) return false;
  if (frame->stop.load(std::memory_order_relaxed)) return true;
  if (!this_thread_interrupt.owner) return false;
  if (--this_thread_interrupt.countdown != 0 &&
      detail::interrupt_pulse.load(std::memory_order_relaxed) == this_thread_interrupt.pulse) {
    return false;
  }
  return detail::poll_interrupt_slow(this_thread_interrupt);
}

// interrupt_requested() for a loop of a few nanoseconds a turn: the thread's
// state is found once, where each bare poll asks the C library for it (the
// module is a shared library). Only for use on the thread that made it.
class InterruptPoll {
 public:
  InterruptPoll() : state_(detail::this_thread_interrupt_state()) {}
  bool requested() const { return detail::poll_interrupt(*state_); }

 private:
  detail::ThreadInterrupt* state_;
};

// Runs sort(less') with less' the comparison `less` that polls every few
// hundred calls: the standard sorts have no way out but an exception, so an
// interrupt is thrown through them and caught here. False when the run was
// interrupted; the range is then in no particular order.
template <class Less, class Sort>
bool sort_unless_interrupted(Less less, Sort&& sort) {
  constexpr std::uint32_t kCallsPerPoll = 256;
  std::uint32_t calls = 0;
  const InterruptPoll poll;
  // Copies the sort makes share the count.
  auto polled = [&less, &calls, &poll](const auto& a, const auto& b) {
    if (++calls % kCallsPerPoll == 0 && poll.requested()) throw Interrupted{};
    return less(a, b);
  };
  try {
    sort(polled);
  } catch (const Interrupted&) {
    return false;
  }
  return true;
}

// Whether the current run was stopped, without asking the hook.
inline bool interrupt_stopped() {
  detail::InterruptFrame* frame = detail::this_thread_interrupt.frame;
  return frame != nullptr && frame->stop.load(std::memory_order_relaxed);
}

// Asks the hook now if its rate allows it, whatever the countdown says: for
// a thread that waits on others instead of polling in a loop.
bool interrupt_requested_now();

// Installs `hook` for the runs started on this thread until destruction;
// the previous installation (an enclosing run) comes back afterwards.
class InterruptScope {
 public:
  InterruptScope(InterruptHook hook, void* context);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  bool stopped() const { return frame_.stop.load(std::memory_order_relaxed); }

 private:
  detail::InterruptFrame frame_;
  detail::ThreadInterrupt previous_;
};

// Makes a worker thread poll the frame of the run whose work it takes, for
// the lifetime of the object.
class InterruptAdoption {
 public:
  explicit InterruptAdoption(detail::InterruptFrame* frame);
  ~InterruptAdoption();
  InterruptAdoption(const InterruptAdoption&) = delete;
  InterruptAdoption& operator=(const InterruptAdoption&) = delete;

 private:
  detail::ThreadInterrupt previous_;
};

// The frame runs started on this thread belong to (null: none).
inline detail::InterruptFrame* current_interrupt_frame() {
  return detail::this_thread_interrupt.frame;
}

}  // namespace tavex
