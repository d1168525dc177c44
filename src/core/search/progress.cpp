// The progress channel: counts accumulate under a mutex, so a slow consumer
// sees fewer, larger sums instead of a backlog.
#include "core/search/progress.hpp"

#include "core/base/fork_epoch.hpp"

namespace tavex::search {

std::optional<std::uint64_t> ProgressReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return state_->has_pending || state_->closed; });
  if (!state_->has_pending) return std::nullopt;
  const std::uint64_t sum = state_->pending;
  state_->pending = 0;
  state_->has_pending = false;
  return sum;
}

ProgressSender::ProgressSender()
    : state_(std::make_shared<detail::ProgressState>()), fork_epoch_(fork_epoch()) {}

// NOTE: in a forked child the consumer may have been waiting on the channel
// or holding its mutex when the process forked; waking it, or locking,
// could wait for ever for a thread that is not there.
ProgressSender::~ProgressSender() {
  if (forked_since(fork_epoch_)) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->ready.notify_all();
}

void ProgressSender::send(std::uint64_t count) const {
  if (forked_since(fork_epoch_)) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->pending += count;
    state_->has_pending = true;
  }
  state_->ready.notify_one();
}

}  // namespace tavex::search
