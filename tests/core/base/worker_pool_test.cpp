// The shared worker pool: every index runs once, results keep index order,
// and a failure on a worker is caught and handed back, never terminating.
#include <doctest/doctest.h>

#include <stdexcept>
#include <numeric>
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
