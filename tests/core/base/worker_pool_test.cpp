// The shared worker pool: every index runs once, results keep index order,
// and a failure on a worker is caught and handed back, never terminating.
#include <doctest/doctest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <numeric>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "core/base/worker_pool.hpp"

TEST_CASE("worker pool: index order and failures caught per index") {
  std::vector<int> hit(100, 0);
  auto failures = tavex::run_indexed(100, true, [&](std::size_t i) {
    hit[i] += 1;
    if (i == 37 || i == 61) throw std::runtime_error("boom " + std::to_string(i));
  });
  for (int h : hit) CHECK(h == 1);
  int n_failed = 0;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (failures[i]) ++n_failed;
  }
  CHECK(n_failed == 2);
  CHECK_THROWS_WITH(tavex::parallel_map<int>(10, true,
                                             [](std::size_t i) -> int {
                                               if (i >= 4) throw std::runtime_error(std::to_string(i));
                                               return static_cast<int>(i);
                                             }),
                    "4");
}

TEST_CASE("worker pool: the failure of the lowest failing index wins, serially and in parallel") {
  // What a serial loop stopping at its first failure reports, whichever
  // thread fails first in time: the lowest failing index sleeps before it
  // fails, so that higher ones fail earlier on other threads.
  struct Case {
    std::vector<std::size_t> failing;  // indices whose failure is a value
    std::size_t throwing;             // the index that throws (n: none)
    std::string expected;             // "": no failure
  };
  constexpr std::size_t n = 1000;
  std::vector<std::size_t> from_100(n - 100);
  std::iota(from_100.begin(), from_100.end(), 100);
  const Case cases[] = {
      {{}, n, ""},          {{999}, n, "999"},          {{3, 500, 998}, n, "3"},
      {from_100, n, "100"}, {{700}, 300, "thrown 300"}, {{300}, 700, "300"},
  };
  auto pool = tavex::WorkerPool::create(4);
  REQUIRE(pool);
  for (const Case& c : cases) {
    const std::size_t lowest = std::min(
        c.failing.empty() ? n : *std::min_element(c.failing.begin(), c.failing.end()), c.throwing);
    for (auto [parallel, on] : {std::pair{false, static_cast<tavex::WorkerPool*>(nullptr)},
                                std::pair{true, static_cast<tavex::WorkerPool*>(nullptr)},
                                std::pair{true, pool->get()}}) {
      CAPTURE(c.expected);
      CAPTURE(parallel);
      std::vector<char> ran(n, 0);
      std::string got;
      try {
        auto failure = tavex::first_failure<std::string>(
            n, parallel,
            [&](std::size_t i) -> std::optional<std::string> {
              ran[i] = 1;
              if (i == lowest) std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (i == c.throwing) throw std::runtime_error("thrown " + std::to_string(i));
              if (std::count(c.failing.begin(), c.failing.end(), i) != 0) return std::to_string(i);
              return std::nullopt;
            },
            on);
        got = failure.value_or("");
      } catch (const std::runtime_error& e) {
        got = e.what();
      }
      CHECK(got == c.expected);
      // Every index below the lowest failure ran; none above it serially.
      CHECK(std::count(ran.begin(), ran.begin() + static_cast<long>(lowest), 1) ==
            static_cast<long>(lowest));
      if (!parallel) {
        CHECK(std::count(ran.begin(), ran.end(), 1) == static_cast<long>(std::min(n, lowest + 1)));
      }
    }
  }
}

TEST_CASE("worker pool: parallel map equals the serial loop") {
  auto square = [](std::size_t i) { return static_cast<long>(i * i); };
  std::vector<long> squares(100001);
  for (std::size_t i = 0; i < squares.size(); ++i) squares[i] = static_cast<long>(i * i);
  auto dedicated = tavex::WorkerPool::create(3);
  REQUIRE(dedicated);
  CHECK((*dedicated)->size() == 3);
  for (std::size_t n : {0, 1, 2, 5, 257, 100001}) {
    const std::vector<long> expected(squares.begin(), squares.begin() + n);
    CHECK(tavex::parallel_map<long>(n, false, square) == expected);
    CHECK(tavex::parallel_map<long>(n, true, square) == expected);
    CHECK(tavex::parallel_map<long>(n, true, square, dedicated->get()) == expected);
  }
}

TEST_CASE("worker pool: nested and concurrent loops all complete") {
  // Loops started from inside a loop of the same pool, and from several
  // threads at once, each see every index exactly once.
  auto pool = tavex::WorkerPool::create(4);
  REQUIRE(pool);
  for (tavex::WorkerPool* p : {static_cast<tavex::WorkerPool*>(nullptr), pool->get()}) {
    std::vector<std::thread> callers;
    std::vector<long> totals(4, 0);
    for (std::size_t c = 0; c < totals.size(); ++c) {
      callers.emplace_back([&, c] {
        auto rows = tavex::parallel_map<long>(
            50, true,
            [&](std::size_t i) {
              auto row = tavex::parallel_map<long>(
                  100, true, [&](std::size_t j) { return static_cast<long>(i * 100 + j); }, p);
              return std::accumulate(row.begin(), row.end(), 0L);
            },
            p);
        totals[c] = std::accumulate(rows.begin(), rows.end(), 0L);
      });
    }
    for (std::thread& t : callers) t.join();
    for (long total : totals) CHECK(total == 4999L * 5000L / 2);
  }
}

TEST_CASE("worker pool: a fixed grain gives the same chunks serially and in parallel") {
  auto pool = tavex::WorkerPool::create(4);
  auto lone = tavex::WorkerPool::create(1);  // runs every loop on the calling thread
  REQUIRE(pool);
  REQUIRE(lone);
  for (std::size_t grain : {1, 7, 1000, 5000}) {
    std::vector<std::size_t> serial_ends(1000, 0), parallel_ends(1000, 0);
    auto mark = [](std::vector<std::size_t>& ends) {
      return [&ends](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) ends[i] = end;
      };
    };
    auto serial = mark(serial_ends);
    auto parallel = mark(parallel_ends);
    (*lone)->run_chunks(1000, grain, tavex::ChunkBody(serial));
    (*pool)->run_chunks(1000, grain, tavex::ChunkBody(parallel));
    CHECK(serial_ends == parallel_ends);
    CHECK(serial_ends[0] == std::min<std::size_t>(grain, 1000));
    CHECK(serial_ends.back() == 1000);
  }
}

namespace {

// The exit status of `child`, or -1 when it has not ended within a minute
// (a loaded machine's share); a child still running then is killed.
int child_exit_status(pid_t child) {
  int status = 0;
  pid_t done = 0;
  for (int k = 0; k < 600 && done == 0; ++k) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child forked from the calling thread while a loop of `pool` ran: the
// loop must have ended with ForkedDuringLoop instead of waiting for the
// parent's workers, a new loop on the same pool must run every index on the
// child's one thread, and the pool must go away without waiting for them.
// The child's exit status: 0 when all held, else the step that failed.
int child_status(std::unique_ptr<tavex::WorkerPool>& pool, bool loop_threw_fork) {
  if (!loop_threw_fork) return 1;
  std::vector<int> hit(1000, 0);
  auto count = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) hit[i] += 1;
  };
  pool->run_chunks(hit.size(), 0, tavex::ChunkBody(count));
  if (std::count(hit.begin(), hit.end(), 1) != static_cast<long>(hit.size())) return 2;
  pool.reset();
  return 0;
}

}  // namespace

TEST_CASE("worker pool: a child forked inside a loop does not wait for the parent's workers") {
  auto pool = tavex::WorkerPool::create(4);
  REQUIRE(pool);
  const std::thread::id caller = std::this_thread::get_id();
  pid_t child = -1;
  // Chunks long enough that the workers are inside theirs when the calling
  // thread forks in its second chunk.
  int chunks_on_caller = 0;
  auto body = [&](std::size_t, std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (std::this_thread::get_id() == caller && ++chunks_on_caller == 2) child = fork();
  };
  bool threw_fork = false, threw_other = false;
  try {
    (*pool)->run_chunks(64, 1, tavex::ChunkBody(body));
  } catch (const tavex::ForkedDuringLoop&) {
    threw_fork = true;
  } catch (...) {
    threw_other = true;
  }
  if (child == 0) _exit(threw_other ? 3 : child_status(*pool, threw_fork));
  REQUIRE(child > 0);
  CHECK_FALSE(threw_fork);
  CHECK_FALSE(threw_other);
  CHECK(child_exit_status(child) == 0);
}

namespace {

// Steps of the test below, seen by every thread of the loop.
struct ForkWhileRecording {
  std::atomic<bool> worker_inside{false};   // the worker is inside its first item
  std::atomic<bool> caller_recorded{false};  // the caller's first failure is recorded
  std::atomic<bool> dropping{false};        // a thread is ending that failure
  std::atomic<bool> forked{false};          // the caller has forked (set in the parent)
};
ForkWhileRecording* fork_race = nullptr;

void wait_until(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!flag.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A failure that takes long to end: whichever thread drops the last
// reference to it stays inside that drop until the caller has forked.
struct SlowToEnd {
  ~SlowToEnd() {
    fork_race->dropping.store(true);
    wait_until(fork_race->forked, std::chrono::seconds(2));
  }
};

}  // namespace

TEST_CASE("worker pool: a child forked while a worker records a failure records its own") {
  // The worker's item fails below a failure the caller recorded earlier and
  // ends it; the caller forks meanwhile, and in the child its own item fails
  // too. The child must finish its loop (ForkedDuringLoop), the parent must
  // see the lowest failure.
  ForkWhileRecording race;
  fork_race = &race;
  auto pool = tavex::WorkerPool::create(2);
  REQUIRE(pool);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> worker_done{false};
  int caller_items = 0;
  pid_t child = -1;
  // 16 items on 2 threads: one item per chunk, so the caller's later items
  // lie above the worker's first one.
  auto body = [&](std::size_t) {
    if (std::this_thread::get_id() != caller) {
      if (worker_done.exchange(true)) return;
      race.worker_inside.store(true);
      wait_until(race.caller_recorded, std::chrono::seconds(10));
      throw std::runtime_error("worker");
    }
    switch (++caller_items) {
      case 1:
        wait_until(race.worker_inside, std::chrono::seconds(10));
        return;
      case 2:
        throw SlowToEnd{};
      case 3:
        race.caller_recorded.store(true);
        wait_until(race.dropping, std::chrono::seconds(2));
        child = fork();
        if (child != 0) race.forked.store(true);
        throw std::runtime_error("caller");
      default:
        return;
    }
  };
  std::string failure;
  bool threw_fork = false;
  try {
    tavex::parallel_for(16, true, body, pool->get());
  } catch (const tavex::ForkedDuringLoop&) {
    threw_fork = true;
  } catch (const std::runtime_error& e) {
    failure = e.what();
  } catch (...) {
    failure = "?";
  }
  if (child == 0) _exit(threw_fork ? 0 : 1);
  REQUIRE(child > 0);
  CHECK(failure == "worker");
  CHECK(child_exit_status(child) == 0);
  fork_race = nullptr;
}

namespace {

// Steps of the test below, seen by every thread of the loop.
struct ForkWhileWriting {
  std::atomic<bool> worker_writing{false};  // a worker is inside an element's write
  std::atomic<bool> forked{false};          // the caller has forked (set in the parent)
};
ForkWhileWriting* fork_write = nullptr;

// A loop result whose write a worker leaves halfway until the caller has
// forked. Ending one that is halfway written is the fault the child must
// not commit (a real element would free what it does not own yet): that
// destructor ends the process with status 4.
struct HalfWritable {
  enum State { unset, writing, whole };
  State state = unset;
  bool from_worker = false;

  HalfWritable() = default;
  explicit HalfWritable(bool on_worker) : state(whole), from_worker(on_worker) {}
  HalfWritable(const HalfWritable&) = delete;
  HalfWritable& operator=(HalfWritable&& other) {
    state = writing;
    if (other.from_worker && !fork_write->worker_writing.exchange(true)) {
      wait_until(fork_write->forked, std::chrono::seconds(10));
    }
    state = whole;
    return *this;
  }
  ~HalfWritable() {
    if (state == writing) _exit(4);
  }
};

}  // namespace

TEST_CASE("worker pool: a child forked while a worker writes a result leaves the results alone") {
  ForkWhileWriting race;
  fork_write = &race;
  auto pool = tavex::WorkerPool::create(2);
  REQUIRE(pool);
  const std::thread::id caller = std::this_thread::get_id();
  pid_t child = -1;
  auto result = [&](std::size_t) {
    const bool on_worker = std::this_thread::get_id() != caller;
    if (!on_worker && child < 0) {
      wait_until(race.worker_writing, std::chrono::seconds(10));
      child = fork();
      if (child != 0) race.forked.store(true);
    }
    return HalfWritable(on_worker);
  };
  bool threw_fork = false;
  try {
    (void)tavex::parallel_map<HalfWritable>(16, true, result, pool->get());
  } catch (const tavex::ForkedDuringLoop&) {
    threw_fork = true;
  }
  if (child == 0) _exit(threw_fork ? 0 : 1);
  REQUIRE(child > 0);
  CHECK_FALSE(threw_fork);
  CHECK(child_exit_status(child) == 0);
  fork_write = nullptr;
}
