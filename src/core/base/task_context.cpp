// The run state a parallel loop's tasks inherit: the table of inheritables,
// and their capture and installation.
#include "core/base/task_context.hpp"

#include <atomic>

namespace tavex {

namespace {

// NOTE: filled by static initialisers and only read afterwards; no lock, so
// that a child forked at any moment finds the table whole.
std::array<Inheritable, TaskContext::kMaxInheritables> inheritables{};
std::atomic<std::size_t> n_inheritables{0};

}  // namespace

bool register_inheritable(Inheritable inheritable) {
  const std::size_t slot = n_inheritables.load(std::memory_order_relaxed);
  if (slot >= inheritables.size()) return false;
  inheritables[slot] = inheritable;
  n_inheritables.store(slot + 1, std::memory_order_release);
  return true;
}

TaskContext TaskContext::current() {
  TaskContext context;
  context.interrupt_ = current_interrupt_frame();
  context.n_ = n_inheritables.load(std::memory_order_acquire);
  for (std::size_t k = 0; k < context.n_; ++k) context.words_[k] = inheritables[k].get();
  return context;
}

TaskContextAdoption::TaskContextAdoption(const TaskContext& context)
    : interrupt_(context.interrupt_), n_(context.n_) {
  for (std::size_t k = 0; k < n_; ++k) {
    previous_[k] = inheritables[k].get();
    inheritables[k].set(context.words_[k]);
  }
}

TaskContextAdoption::~TaskContextAdoption() {
  for (std::size_t k = n_; k-- > 0;) inheritables[k].set(previous_[k]);
}

}  // namespace tavex
