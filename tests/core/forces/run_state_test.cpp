// The run state that follows a run's parallel loops onto the pool's
// threads, into the loops nested in their tasks too: the run's ephemeris
// source, strict mode and the SPICE turns of a job.
#include <doctest/doctest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/base/unrecoverable.hpp"
#include "core/base/worker_pool.hpp"
#include "core/forces/ephemeris.hpp"
#include "core/spice/cache_state.hpp"
#include "core/spice/spice_lock.hpp"

using namespace tavex;

namespace {

void wait_until(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// task() for n indices in parallel on `pool`. The starting thread's tasks
// wait until another thread has taken one, so that some surely run on a
// worker; those are counted in `off_starter`.
template <class Task>
void spread_loop(WorkerPool& pool, std::size_t n, std::atomic<int>& off_starter, Task task) {
  const std::thread::id starter = std::this_thread::get_id();
  std::atomic<bool> taken_elsewhere{false};
  parallel_for(
      n, true,
      [&](std::size_t) {
        if (std::this_thread::get_id() != starter) {
          taken_elsewhere.store(true);
          ++off_starter;
        } else {
          wait_until(taken_elsewhere);
        }
        task();
      },
      &pool);
}

}  // namespace

TEST_CASE("a run's ephemeris source and strict mode hold in every task of its loops") {
  auto pool = WorkerPool::create(4);
  REQUIRE(pool);
  const ephem::EphemSource source;
  std::atomic<int> tasks{0}, in_run_state{0}, outer_off{0}, inner_off{0};
  {
    const forces::ScopedEphemSource run_source(source);
    const ephem::StrictGuard strict;
    auto note = [&] {
      ++tasks;
      if (ephem::strict_enabled() && forces::thread_ephem_source() == &source) ++in_run_state;
    };
    // Each task of the outer loop (a segment of a run, say) starts a loop of
    // its own.
    spread_loop(**pool, 2, outer_off, [&] {
      note();
      spread_loop(**pool, 8, inner_off, note);
    });
  }
  REQUIRE(outer_off.load() > 0);
  REQUIRE(inner_off.load() > 0);
  CHECK(tasks.load() == 2 + 2 * 8);
  CHECK(in_run_state.load() == tasks.load());

  // The workers take nothing of it into a loop of another thread outside
  // any run.
  std::atomic<int> later_off{0}, outside{0};
  std::async(std::launch::async, [&] {
    spread_loop(**pool, 8, later_off, [&] {
      if (!ephem::strict_enabled() && forces::thread_ephem_source() == nullptr) ++outside;
    });
  }).get();
  REQUIRE(later_off.load() > 0);
  CHECK(outside.load() == 8);
}

TEST_CASE("the threads that take a job's tasks take turns with the SPICE lock") {
  auto pool = WorkerPool::create(4);
  REQUIRE(pool);
  cspice::SpiceLock lock;
  const cspice::SpiceTurns job;
  // Another thread of the job holds the lock until two tasks have asked for
  // it, and a while longer: they wait their turn instead of being refused.
  std::atomic<bool> held{false}, release{false};
  std::atomic<int> asked{0}, refused{0}, off_starter{0};
  auto holder = std::async(std::launch::async, [&] {
    const cspice::SpiceTurns::Scope taking_turns(job);
    cspice::SpiceLockHold hold(lock);
    held.store(true);
    wait_until(release);
  });
  auto releaser = std::async(std::launch::async, [&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (asked.load() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.store(true);
  });
  wait_until(held);
  {
    const cspice::SpiceTurns::Scope taking_turns(job);
    spread_loop(**pool, 8, off_starter, [&] {
      ++asked;
      try {
        cspice::SpiceLockHold hold(lock);
      } catch (const UnrecoverableFailure&) {
        ++refused;
      }
    });
  }
  releaser.get();
  holder.get();
  REQUIRE(off_starter.load() > 0);
  CHECK(refused.load() == 0);
  CHECK(lock.depth() == 0);
}
