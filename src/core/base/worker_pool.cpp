// Worker pools: a fixed team of threads sharing a queue of chunked loops.
#include "core/base/worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/base/fork_epoch.hpp"
#include "core/base/fork_handlers.hpp"
#include "core/base/format.hpp"
#include "core/base/task_context.hpp"
#include "core/base/thread_state.hpp"

namespace tavex {

namespace {

// Chunks per thread of an automatically sized loop: enough for threads that
// finish early to take over the rest of an uneven range, few enough that
// taking a chunk costs nothing next to running it.
constexpr std::size_t kChunksPerThread = 16;

// How often a caller waiting for its loop's last chunks asks its interrupt
// hook.
constexpr std::chrono::milliseconds kWaitPoll{20};

std::size_t processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The shared pool is never destroyed: its workers may still be parked when
// the process exits, and tearing them down from a static destructor would
// race with other threads still using it.
std::mutex shared_mutex;
WorkerPool* shared_pool = nullptr;
std::size_t shared_target = 0;
std::optional<std::size_t> shared_setting;  // the size asked for before creation

// NOTE: a forked child has only the forking thread: the parent's workers
// are gone and their locks may be held forever. The child forgets the pool
// (it leaks, untouched) and builds its own at its first parallel loop.
void lock_shared_for_fork() { shared_mutex.lock(); }
void unlock_shared_after_fork() { shared_mutex.unlock(); }
void forget_shared_in_child() {
  shared_pool = nullptr;
  shared_mutex.unlock();
}
// Set when the library is loaded, not at the first use of the pool: a fork
// racing with a registration made under shared_mutex would leave the child
// that lock held by a thread it does not have.
[[maybe_unused]] const bool fork_steps = set_fork_steps(
    ForkStage::shared_pool,
    {lock_shared_for_fork, unlock_shared_after_fork, forget_shared_in_child});

// How a new worker's set-up went, handed to the thread that started it.
class StartReport {
 public:
  static constexpr int kPending = 0, kReady = 1, kFailed = 2;
  void set(int state) {
    // NOTE: notified under the lock: the starter may destroy the report as
    // soon as it sees the state.
    std::lock_guard lock(mutex_);
    state_ = state;
    changed_.notify_one();
  }
  int wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != kPending; });
    return state_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int state_ = kPending;
};

}  // namespace

std::optional<std::size_t> thread_count_setting(const char* text) {
  if (text == nullptr) return std::nullopt;
  while (*text == ' ' || *text == '\t') ++text;
  std::size_t count = 0;
  const char* digits = text;
  for (; *text >= '0' && *text <= '9'; ++text) {
    count = std::min(count * 10 + static_cast<std::size_t>(*text - '0'), WorkerPool::kMaxThreads);
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (text == digits || count == 0 || (*text != '\0' && *text != ',')) return std::nullopt;
  return count;
}

struct WorkerPool::Job {
  Job(ChunkBody b, std::size_t n_items, std::size_t chunk)
      : body(b), n(n_items), grain(chunk), n_chunks(chunk_count(n_items, chunk)) {}

  ChunkBody body;
  // What the workers run the chunks in: the run the loop belongs to (they
  // poll its stop flag) and the run state its starting thread holds.
  TaskContext context = TaskContext::current();
  std::uint32_t fork_epoch = tavex::fork_epoch();  // of the process that started it
  std::size_t n;
  std::size_t grain;
  std::size_t n_chunks;
  std::atomic<std::size_t> next{0};  // first chunk not yet taken
  std::atomic<std::size_t> finished{0};  // chunks run to their end
  std::size_t helpers = 0;  // workers inside take_chunks (under the pool's mutex)
};

namespace {

// The run of the innermost parallel loop the calling thread started and
// still waits for (null: none, or a loop outside any run).
constinit thread_local detail::InterruptFrame* waited_loop_run = nullptr;

class WaitedLoop {
 public:
  explicit WaitedLoop(detail::InterruptFrame* run) : outer_(std::exchange(waited_loop_run, run)) {}
  ~WaitedLoop() { waited_loop_run = outer_; }
  WaitedLoop(const WaitedLoop&) = delete;
  WaitedLoop& operator=(const WaitedLoop&) = delete;

 private:
  detail::InterruptFrame* outer_;
};

// NOTE: in a child forked from inside a loop (by a signal handler its run
// calls), the loop cannot end: its run is stopped at once, so that the
// chunk the forking thread is in ends at its next poll.
void stop_waited_loop_in_child() {
  if (waited_loop_run != nullptr) waited_loop_run->stop.store(true, std::memory_order_relaxed);
}
[[maybe_unused]] const bool stop_in_child_steps =
    set_fork_steps(ForkStage::waited_loop, {.child = stop_waited_loop_in_child});

}  // namespace

WorkerPool::WorkerPool() : team_(std::make_unique<Team>()), fork_epoch_(tavex::fork_epoch()) {}

Result<std::unique_ptr<WorkerPool>, std::string> WorkerPool::create(std::size_t threads) {
  const std::size_t wanted = std::clamp<std::size_t>(threads, 1, kMaxThreads);
  std::unique_ptr<WorkerPool> pool(new WorkerPool);
  if (auto error = pool->grow_to(wanted)) {
    return fail(format("无法建立 {} 个线程的工作线程池：{}", wanted, *error));
  }
  return pool;
}

WorkerPool& WorkerPool::shared() {
  std::lock_guard lock(shared_mutex);
  if (shared_pool == nullptr) {
    shared_pool = new WorkerPool;
    shared_target = std::min(shared_setting.value_or(processors_available()), kMaxThreads);
  }
  if (shared_pool->size() < shared_target) (void)shared_pool->grow_to(shared_target);
  return *shared_pool;
}

void WorkerPool::size_shared(std::optional<std::size_t> threads) {
  std::lock_guard lock(shared_mutex);
  shared_setting = threads;
}

WorkerPool::~WorkerPool() {
  if (forked_since(fork_epoch_)) {
    // The workers and whatever they held stayed in the parent.
    (void)team_.release();
    return;
  }
  {
    std::lock_guard lock(team_->mutex);
    team_->stopping = true;
  }
  team_->wake.notify_all();
  for (std::thread& t : team_->workers) t.join();
}

std::optional<std::string> WorkerPool::grow_to(std::size_t threads) {
  Team& team = *team_;
  std::lock_guard lock(team.mutex);
  try {
    team.workers.reserve(threads - 1);
    while (team.workers.size() + 1 < threads) {
      // NOTE: a worker sets up its thread-local state before it joins: a
      // shortage of memory there is this pool's error, where the C library
      // would end the process at the worker's first throw.
      StartReport report;
      team.workers.emplace_back([this, &report] {
        const bool ready = prepare_thread_state();
        report.set(ready ? StartReport::kReady : StartReport::kFailed);
        if (ready) work();
      });
      if (report.wait() == StartReport::kFailed) {
        team.workers.back().join();
        team.workers.pop_back();
        return std::generic_category().message(ENOMEM);
      }
      team.n_workers.store(team.workers.size(), std::memory_order_release);
    }
  } catch (const std::system_error& e) {
    return e.code().message();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

void WorkerPool::take_chunks(Job& job) {
  for (;;) {
    if (forked_since(job.fork_epoch)) return;  // see run_chunks
    if (interrupt_requested()) {
      // The chunks nobody took yet are given up at once: they count as
      // finished, so the caller's wait ends with the chunks still running.
      const std::size_t c = job.next.exchange(job.n_chunks, std::memory_order_relaxed);
      if (c < job.n_chunks) job.finished.fetch_add(job.n_chunks - c, std::memory_order_release);
      return;
    }
    const std::size_t c = job.next.fetch_add(1, std::memory_order_relaxed);
    if (c >= job.n_chunks) return;
    const std::size_t begin = c * job.grain;
    job.body(c, begin, begin + std::min(job.grain, job.n - begin));
    // NOTE: a worker re-checks completion under the mutex after its last
    // chunk, so the caller's wait never misses this count.
    job.finished.fetch_add(1, std::memory_order_release);
  }
}

void WorkerPool::work() {
  Team& team = *team_;
  std::unique_lock lock(team.mutex);
  for (;;) {
    team.wake.wait(lock, [&] { return team.stopping || !team.jobs.empty(); });
    if (team.jobs.empty()) return;
    Job& job = *team.jobs.front();
    // Every chunk is taken: the loop leaves the queue, its caller waits for
    // the chunks still running.
    if (job.next.load(std::memory_order_relaxed) >= job.n_chunks) {
      team.jobs.pop_front();
      continue;
    }
    ++job.helpers;
    lock.unlock();
    {
      const TaskContextAdoption adopt(job.context);
      take_chunks(job);
    }
    lock.lock();
    --job.helpers;
    if (job.finished == job.n_chunks && job.helpers == 0) team.finished.notify_all();
  }
}

std::size_t WorkerPool::auto_grain(std::size_t n) const {
  return std::max<std::size_t>(1, n / (loop_threads() * kChunksPerThread));
}

std::size_t WorkerPool::loop_threads() const {
  // In a forked child, a pool made before the fork has the calling thread
  // alone.
  return forked_since(fork_epoch_) ? 1 : size();
}

void WorkerPool::run_chunks(std::size_t n, std::size_t grain, ChunkBody body) {
  if (n == 0) return;
  const std::size_t threads = loop_threads();
  if (grain == 0) grain = auto_grain(n);
  if (threads == 1 || grain >= n) {
    // The same chunks as a parallel run, so that a fixed grain means the
    // same partial results on any number of threads.
    for (std::size_t c = 0, begin = 0; begin < n; ++c, begin += std::min(grain, n - begin)) {
      if (interrupt_requested()) return;
      body(c, begin, begin + std::min(grain, n - begin));
    }
    return;
  }
  Team& team = *team_;
  Job job(body, n, grain);
  WaitedLoop waited(job.context.interrupt());
  {
    std::lock_guard lock(team.mutex);
    team.jobs.push_back(&job);
  }
  const std::size_t helpers_wanted = std::min(job.n_chunks - 1, threads - 1);
  if (helpers_wanted + 1 >= threads) {
    team.wake.notify_all();
  } else {
    for (std::size_t k = 0; k < helpers_wanted; ++k) team.wake.notify_one();
  }
  take_chunks(job);
  // NOTE: a child forked meanwhile (by a signal handler the hook ran) must
  // not touch the team: a worker of the parent may have held its mutex.
  if (forked_since(job.fork_epoch)) throw ForkedDuringLoop{};
  std::unique_lock lock(team.mutex);
  if (auto it = std::find(team.jobs.begin(), team.jobs.end(), &job); it != team.jobs.end()) {
    team.jobs.erase(it);
  }
  // NOTE: while the last chunks run elsewhere, the caller keeps asking its
  // hook, so that an interrupt still reaches the workers through the flag.
  auto all_done = [&] { return job.finished == job.n_chunks && job.helpers == 0; };
  while (!team.finished.wait_for(lock, kWaitPoll, all_done)) {
    lock.unlock();
    (void)interrupt_requested_now();
    if (forked_since(job.fork_epoch)) throw ForkedDuringLoop{};
    lock.lock();
  }
}

}  // namespace tavex
