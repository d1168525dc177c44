// One set of fork handlers for the whole library, running each stage's steps
// in the order ForkStage lists them.
#include "core/base/fork_handlers.hpp"

#include <pthread.h>

#include <array>
#include <atomic>

namespace tavex {

namespace {

constexpr std::size_t kStages = static_cast<std::size_t>(ForkStage::count);

// NOTE: filled by static initialisers in whatever order the linker chose;
// each stage has its own place, so that order does not matter.
struct StageSteps {
  std::atomic<void (*)()> prepare{nullptr};
  std::atomic<void (*)()> parent{nullptr};
  std::atomic<void (*)()> child{nullptr};
};
constinit std::array<StageSteps, kStages> stages{};

void run(std::atomic<void (*)()>& step) {
  if (void (*f)() = step.load(std::memory_order_acquire)) f();
}

// Outermost lock first.
void prepare_all() {
  for (std::size_t s = 0; s < kStages; ++s) run(stages[s].prepare);
}

// Innermost first, the reverse of taking.
void parent_all() {
  for (std::size_t s = kStages; s-- > 0;) run(stages[s].parent);
}

// NOTE: may run inside a fork called from a signal handler; each step
// does only what is safe there.
void child_all() {
  for (std::size_t s = kStages; s-- > 0;) run(stages[s].child);
}

// Registered when the library is loaded, before any thread of it exists.
[[maybe_unused]] const int registered = pthread_atfork(prepare_all, parent_all, child_all);

}  // namespace

bool set_fork_steps(ForkStage stage, ForkSteps steps) {
  StageSteps& s = stages[static_cast<std::size_t>(stage)];
  s.prepare.store(steps.prepare, std::memory_order_release);
  s.parent.store(steps.parent, std::memory_order_release);
  s.child.store(steps.child, std::memory_order_release);
  return true;
}

}  // namespace tavex
