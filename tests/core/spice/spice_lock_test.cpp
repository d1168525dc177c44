// The refusing re-entrant SPICE lock: re-entry on the owner, immediate
// refusal elsewhere, release on unwinding.
#include <doctest/doctest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/base/unrecoverable.hpp"
#include "core/spice/cspice.hpp"
#include "core/spice/spice_lock.hpp"

using namespace tavex;

namespace {

// The refusal text a call on another thread meets, or "" when it got in;
// the thread takes turns in `turns` when one is given.
std::string try_from_other_thread(cspice::SpiceLock& lock,
                                  const cspice::SpiceTurns* turns = nullptr) {
  return std::async(std::launch::async, [&]() -> std::string {
           std::optional<cspice::SpiceTurns::Scope> taking_turns;
           if (turns != nullptr) taking_turns.emplace(*turns);
           try {
             cspice::SpiceLockHold hold(lock);
             return "";
           } catch (const UnrecoverableFailure& refused) {
             return refused.what();
           }
         })
      .get();
}

// A call on another thread, started now: its outcome as above, or
// "waiting" while it has neither got in nor been refused.
class OtherThreadCall {
 public:
  explicit OtherThreadCall(cspice::SpiceLock& lock, const cspice::SpiceTurns* turns = nullptr)
      : outcome_(std::async(std::launch::async,
                            [&lock, turns] { return try_from_other_thread(lock, turns); })) {}
  std::string outcome_after(std::chrono::milliseconds wait) {
    if (outcome_.wait_for(wait) != std::future_status::ready) return "waiting";
    return outcome_.get();
  }

 private:
  std::future<std::string> outcome_;
};

constexpr std::chrono::milliseconds kSettle{200};

}  // namespace

TEST_CASE("SPICE lock: a fork's hold is waited out, any other hold refused") {
  cspice::SpiceLock lock;
  SUBCASE("a fork waiting for a holder makes no one else wait") {
    std::promise<void> inside, may_leave;
    auto holder = std::async(std::launch::async, [&] {
      cspice::SpiceLockHold hold(lock);
      inside.set_value();
      may_leave.get_future().wait();
    });
    inside.get_future().wait();
    auto fork = std::async(std::launch::async, [&] {
      lock.acquire_for_fork();
      lock.release();
    });
    std::this_thread::sleep_for(kSettle);  // the fork now waits for the holder
    OtherThreadCall call(lock);
    const std::string outcome = call.outcome_after(std::chrono::seconds(5));
    may_leave.set_value();
    holder.get();
    fork.get();
    CHECK(outcome == std::string(cspice::kSpiceLockRefusal));
  }
  SUBCASE("two forks in turn: the second one's hold is waited out as well") {
    lock.acquire_for_fork();
    std::promise<void> second_holds, may_release;
    auto second = std::async(std::launch::async, [&] {
      lock.acquire_for_fork();
      second_holds.set_value();
      may_release.get_future().wait();
      lock.release();
    });
    std::this_thread::sleep_for(kSettle);  // the second fork now waits
    lock.release();
    second_holds.get_future().wait();
    OtherThreadCall call(lock);
    CHECK(call.outcome_after(kSettle) == "waiting");
    may_release.set_value();
    second.get();
    CHECK(call.outcome_after(std::chrono::seconds(5)).empty());
  }
  CHECK(lock.depth() == 0);
}

TEST_CASE("SPICE lock: the threads of one job take turns, everyone else is refused") {
  cspice::SpiceLock lock;
  const cspice::SpiceTurns job, other_job;
  const std::string refused(cspice::kSpiceLockRefusal);
  SUBCASE("held by a thread of the job") {
    std::promise<void> inside, may_leave;
    auto holder = std::async(std::launch::async, [&] {
      const cspice::SpiceTurns::Scope taking_turns(job);
      cspice::SpiceLockHold hold(lock);
      inside.set_value();
      may_leave.get_future().wait();
    });
    inside.get_future().wait();
    OtherThreadCall sibling(lock, &job);
    CHECK(try_from_other_thread(lock) == refused);
    CHECK(try_from_other_thread(lock, &other_job) == refused);
    CHECK(sibling.outcome_after(kSettle) == "waiting");
    may_leave.set_value();
    holder.get();
    CHECK(sibling.outcome_after(std::chrono::seconds(5)).empty());
  }
  SUBCASE("held by a thread outside the job") {
    cspice::SpiceLockHold hold(lock);
    CHECK(try_from_other_thread(lock, &job) == refused);
  }
  CHECK(try_from_other_thread(lock, &job).empty());
}

TEST_CASE("SPICE lock: re-entry, refusal, release") {
  cspice::SpiceLock lock;
  {
    cspice::SpiceLockHold outer(lock);
    {
      cspice::SpiceLockHold inner(lock);
      CHECK(lock.depth() == 2);
      CHECK(try_from_other_thread(lock) == std::string(cspice::kSpiceLockRefusal));
    }
    CHECK(lock.depth() == 1);
    CHECK(lock.held_by_this_thread());
  }
  CHECK(lock.depth() == 0);
  CHECK_FALSE(lock.held_by_this_thread());
  CHECK(try_from_other_thread(lock).empty());  // free again for anyone
}

TEST_CASE("SPICE lock: released while a failure unwinds") {
  cspice::SpiceLock lock;
  CHECK_THROWS_AS(
      [&] {
        cspice::SpiceLockHold hold(lock);
        throw std::runtime_error("failure inside the lock");
      }(),
      std::runtime_error);
  CHECK(lock.depth() == 0);
  CHECK(try_from_other_thread(lock).empty());
}

TEST_CASE("SPICE lock: the refusal text") {
  CHECK(cspice::kSpiceLockRefusal.size() == 120);
}

TEST_CASE("locked road refuses a second thread without touching the holder's work") {
  std::promise<void> inside, may_leave;
  std::future<int> holder = std::async(std::launch::async, [&] {
    return cspice::with_spice_lock_or_panic([&] {
      inside.set_value();
      may_leave.get_future().wait();
      return 7;
    });
  });
  inside.get_future().wait();
  std::string refusal;
  try {
    (void)cspice::data::furnish("never-read.bsp");
  } catch (const UnrecoverableFailure& refused) {
    refusal = refused.what();
  }
  CHECK(refusal == std::string(cspice::kSpiceLockRefusal));
  may_leave.set_value();
  CHECK(holder.get() == 7);
  CHECK_FALSE(cspice::spice_lock().held_by_this_thread());
  CHECK(cspice::spice_lock().depth() == 0);
  // Afterwards this thread gets in: the file is missing, not the lock.
  auto again = cspice::data::furnish("never-read.bsp");
  CHECK_FALSE(again.ok());
}
