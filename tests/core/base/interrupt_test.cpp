// Cooperative interruption: the hook is asked only on its own thread and at
// a bounded rate, a stop reaches the pool's workers, and scopes nest.
#include <doctest/doctest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/interrupt.hpp"
#include "core/base/worker_pool.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Trips once `after` has passed since the scope started; counts its calls
// and the threads it was called on.
struct TimedHook {
  Clock::time_point trip_at;
  std::thread::id owner = std::this_thread::get_id();
  int calls = 0;
  bool foreign_call = false;

  static bool ask(void* self) {
    auto& h = *static_cast<TimedHook*>(self);
    ++h.calls;
    h.foreign_call = h.foreign_call || std::this_thread::get_id() != h.owner;
    return Clock::now() >= h.trip_at;
  }
};

}  // namespace

TEST_CASE("interrupt: no hook, no stop; a hook is asked at a bounded rate") {
  CHECK_FALSE(tavex::interrupt_requested());
  // The clock starts before the deadline is set: opening the scope may
  // start the pacing thread, which takes a while on a loaded machine.
  const auto start = Clock::now();
  TimedHook hook{start + std::chrono::milliseconds(300)};
  tavex::InterruptScope scope(&TimedHook::ask, &hook);
  long polls = 0;
  while (!tavex::interrupt_requested()) ++polls;
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  CHECK(scope.stopped());
  CHECK(waited >= 0.3);
  // One hook period (50 ms) after the trip; the rest is room for a machine
  // running several times as many threads as it has cores.
  CHECK(waited < 1.3);
  // Millions of polls, yet the hook was asked about once per period.
  CHECK(polls > 1000);
  CHECK(hook.calls <= 8);
  CHECK_FALSE(hook.foreign_call);
}

TEST_CASE("interrupt: workers stop taking chunks and the loop reports it") {
  TimedHook hook{Clock::now() + std::chrono::milliseconds(100)};
  auto pool = tavex::WorkerPool::create(4);
  REQUIRE(pool);
  std::atomic<long> ran{0};
  const std::size_t n = 1 << 20;  // about 20 s of 20 us items on four threads
  const auto start = Clock::now();
  {
    tavex::InterruptScope scope(&TimedHook::ask, &hook);
    CHECK_THROWS_AS(tavex::parallel_for(
                        n, true,
                        [&](std::size_t) {
                          std::this_thread::sleep_for(std::chrono::microseconds(20));
                          ran.fetch_add(1);
                        },
                        pool->get()),
                    tavex::Interrupted);
  }
  // NOTE: the whole loop runs about 20 s; a loaded machine may stretch the
  // 0.15 s of an unloaded one several times over.
  CHECK(std::chrono::duration<double>(Clock::now() - start).count() < 3.0);
  CHECK(ran.load() < static_cast<long>(n));
  CHECK_FALSE(hook.foreign_call);
  // Outside the scope the same pool runs a loop to its end.
  ran = 0;
  tavex::parallel_for(1000, true, [&](std::size_t) { ran.fetch_add(1); }, pool->get());
  CHECK(ran.load() == 1000);
}

TEST_CASE("interrupt: an inner scope's stop leaves the outer run going") {
  TimedHook never{Clock::now() + std::chrono::hours(1)};
  TimedHook at_once{Clock::now()};
  tavex::InterruptScope outer(&TimedHook::ask, &never);
  {
    tavex::InterruptScope inner(&TimedHook::ask, &at_once);
    CHECK(tavex::interrupt_requested_now() == false);  // first question waits a period
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    CHECK(tavex::interrupt_requested_now());
  }
  CHECK_FALSE(tavex::interrupt_stopped());
  CHECK_FALSE(tavex::interrupt_requested_now());
  CHECK_FALSE(outer.stopped());
}

TEST_CASE("interrupt: a poll made once sees the scopes installed after it") {
  const tavex::InterruptPoll interrupt;
  CHECK_FALSE(interrupt.requested());
  TimedHook hook{Clock::now() + std::chrono::milliseconds(100)};
  tavex::InterruptScope scope(&TimedHook::ask, &hook);
  const auto start = Clock::now();
  while (!interrupt.requested()) {
  }
  CHECK(std::chrono::duration<double>(Clock::now() - start).count() < 1.5);
  CHECK(tavex::interrupt_stopped());
  CHECK_FALSE(hook.foreign_call);
}

namespace {

// Spins for `d` of wall-clock time: a poll site whose polls are that dear.
void spin_for(Clock::duration d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) {
  }
}

}  // namespace

TEST_CASE("interrupt: dear polls after a stretch of cheap ones are not counted out") {
  // The hook trips 100 ms into the dear polls that follow 200 ms of cheap
  // ones, over which the stride has grown.
  // The clock starts before the deadline is set: opening the scope may
  // start the pacing thread, which takes a while on a loaded machine.
  const auto start = Clock::now();
  TimedHook hook{start + std::chrono::milliseconds(300)};
  tavex::InterruptScope scope(&TimedHook::ask, &hook);
  while (Clock::now() - start < std::chrono::milliseconds(200)) {
    for (int k = 0; k < (1 << 16); ++k) (void)tavex::interrupt_requested();
  }
  REQUIRE_FALSE(tavex::interrupt_stopped());
  const auto dear_from = Clock::now();
  // Polls 100 us apart; without a bound in time the grown stride would
  // take minutes to count down. Given up after 10 s.
  bool seen = false;
  while (!seen && Clock::now() - dear_from < std::chrono::seconds(10)) {
    spin_for(std::chrono::microseconds(100));
    seen = tavex::interrupt_requested();
  }
  CHECK(seen);
  // One hook period and one pulse, with room for a loaded machine.
  CHECK(std::chrono::duration<double>(Clock::now() - dear_from).count() < 1.5);
}

TEST_CASE("interrupt: the hook's period counts from the end of its last call") {
  // A hook that takes 40 ms a call, as one that waits for a busy lock.
  struct SlowHook {
    std::vector<Clock::time_point> starts, ends;
    static bool ask(void* self) {
      auto& h = *static_cast<SlowHook*>(self);
      h.starts.push_back(Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      h.ends.push_back(Clock::now());
      return false;
    }
  } hook;
  tavex::InterruptScope scope(&SlowHook::ask, &hook);
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(600)) {
    (void)tavex::interrupt_requested();
  }
  REQUIRE(hook.starts.size() >= 2);
  for (std::size_t i = 1; i < hook.starts.size(); ++i) {
    // A lower bound: a loaded machine only lengthens the pauses. 49 ms for
    // the 50 ms period, against the rounding of the two clocks' readings.
    CHECK(std::chrono::duration<double>(hook.starts[i] - hook.ends[i - 1]).count() >= 0.049);
  }
}

TEST_CASE("interrupt: a sort is left once its run is interrupted") {
  // Comparisons of a microsecond: the sort of 1e5 values would take seconds.
  std::vector<double> values(100000);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<double>((i * 7919) % 100003);
  }
  TimedHook hook{Clock::now() + std::chrono::milliseconds(100)};
  tavex::InterruptScope scope(&TimedHook::ask, &hook);
  const auto start = Clock::now();
  const bool sorted = tavex::sort_unless_interrupted(
      [](double a, double b) {
        spin_for(std::chrono::microseconds(1));
        return a < b;
      },
      [&](auto less) { std::stable_sort(values.begin(), values.end(), less); });
  CHECK_FALSE(sorted);
  CHECK(tavex::interrupt_stopped());
  // About 0.15 s; room for a loaded machine.
  CHECK(std::chrono::duration<double>(Clock::now() - start).count() < 1.5);
}

TEST_CASE("interrupt: a hook that polls its own run is not asked again inside") {
  // As a signal handler that calls into a core polling the same run; a hook
  // that took the interpreter lock would wait for itself if asked again.
  struct PollingHook {
    int depth = 0;
    int deepest = 0;
    int calls = 0;
    static bool ask(void* self) {
      auto& h = *static_cast<PollingHook*>(self);
      ++h.calls;
      h.deepest = std::max(h.deepest, ++h.depth);
      if (h.depth == 1) {
        const auto until = Clock::now() + std::chrono::milliseconds(20);
        while (Clock::now() < until) (void)tavex::interrupt_requested();
      }
      --h.depth;
      return false;
    }
  } hook;
  tavex::InterruptScope scope(&PollingHook::ask, &hook);
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(300)) {
    (void)tavex::interrupt_requested();
  }
  REQUIRE(hook.calls >= 1);
  CHECK(hook.deepest == 1);
}

namespace {

// The signal mask of the pacing thread as /proc shows it (bit s-1 for
// signal s), or none when there is no such thread.
std::optional<unsigned long long> pacer_signal_mask() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "tavex-pulse") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return std::nullopt;
}

bool in_mask(unsigned long long mask, int signal) { return (mask >> (signal - 1)) & 1u; }

// In a child (which starts a pacer of its own): the pacer started by a
// thread that blocks SIGFPE alone. Exit status 0 when its mask holds every
// asynchronous signal and no synchronous one, else the failed step.
int fresh_pacer_status() {
  sigset_t fpe;
  sigemptyset(&fpe);
  sigaddset(&fpe, SIGFPE);
  pthread_sigmask(SIG_SETMASK, &fpe, nullptr);
  TimedHook never{Clock::now() + std::chrono::hours(1)};
  tavex::InterruptScope scope(&TimedHook::ask, &never);
  // NOTE: a thread being started has every signal blocked until it runs;
  // the pacer has run once it has paced.
  const std::uint32_t pulse = tavex::detail::interrupt_pulse.load();
  for (int k = 0; k < 1000 && tavex::detail::interrupt_pulse.load() == pulse; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::optional<unsigned long long> mask = pacer_signal_mask();
  if (!mask) return 1;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGCHLD, SIGPIPE}) {
    if (!in_mask(*mask, signal)) return 2;
  }
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    if (in_mask(*mask, signal)) return 3;
  }
  return 0;
}

}  // namespace

TEST_CASE("interrupt: the pacing thread takes no signal meant for the process") {
  // Whatever its creator blocks, the pacer blocks every asynchronous signal
  // (so Ctrl-C goes to a thread that runs the handler) and no fault signal.
  const pid_t child = fork();
  if (child == 0) _exit(fresh_pacer_status());
  REQUIRE(child > 0);
  int status = 0;
  REQUIRE(waitpid(child, &status, 0) == child);
  REQUIRE(WIFEXITED(status));
  CHECK(WEXITSTATUS(status) == 0);
}
