// What the tasks of a parallel loop inherit from the thread that starts it:
// the run's interrupt frame and every registered piece of thread-local run
// state (a mode, the data source of the run), taken once when the loop
// starts and installed on each worker for as long as it takes the loop's
// chunks, so that loops started inside those chunks inherit it in turn.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/base/interrupt.hpp"

namespace tavex {

// One piece of thread-local run state that a loop's tasks inherit, held as
// an opaque word (a pointer or a count): `get` reads the calling thread's,
// `set` installs one on it. Neither may throw, lock or allocate.
struct Inheritable {
  using Word = std::uintptr_t;
  Word (*get)() = nullptr;
  void (*set)(Word) = nullptr;
};

// Adds an inheritable, once, while the library is loaded: from a static
// initialiser of the file that owns the state, so that the layers above
// this one add theirs without the pool knowing them. At most
// TaskContext::kMaxInheritables exist. Returns true, so that the call can
// initialise a constant; false when the table is full.
bool register_inheritable(Inheritable inheritable);

// The state the tasks of one loop run in.
class TaskContext {
 public:
  static constexpr std::size_t kMaxInheritables = 8;

  // The calling thread's: its run's interrupt frame and the word of every
  // registered inheritable.
  static TaskContext current();

  // The run whose stop flag the loop's threads poll (null: none).
  detail::InterruptFrame* interrupt() const { return interrupt_; }

 private:
  friend class TaskContextAdoption;
  detail::InterruptFrame* interrupt_ = nullptr;
  std::size_t n_ = 0;
  std::array<Inheritable::Word, kMaxInheritables> words_{};
};

// Makes the calling thread (a worker) run in `context` for the object's
// lifetime; the thread's own state comes back afterwards.
class TaskContextAdoption {
 public:
  explicit TaskContextAdoption(const TaskContext& context);
  ~TaskContextAdoption();
  TaskContextAdoption(const TaskContextAdoption&) = delete;
  TaskContextAdoption& operator=(const TaskContextAdoption&) = delete;

 private:
  InterruptAdoption interrupt_;
  std::size_t n_;
  std::array<Inheritable::Word, TaskContext::kMaxInheritables> previous_{};
};

}  // namespace tavex
