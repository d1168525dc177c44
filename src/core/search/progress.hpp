// Progress reporting of the searches: an unbounded multi-producer channel of
// completed-unit counts, drained by one consumer that sums what has piled up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tavex::search {

namespace detail {
struct ProgressState {
  std::mutex mutex;
  std::condition_variable ready;
  std::uint64_t pending = 0;  // sum of the counts not yet received (wrapping)
  bool has_pending = false;
  bool closed = false;
};
}  // namespace detail

// The receiving end. receive() blocks until counts arrive or the channel
// is closed and empty; it hands out every count sent before the closure.
class ProgressReceiver {
 public:
  explicit ProgressReceiver(std::shared_ptr<detail::ProgressState> state)
      : state_(std::move(state)) {}
  // The sum of all waiting counts, or none once closed and drained.
  std::optional<std::uint64_t> receive();

 private:
  std::shared_ptr<detail::ProgressState> state_;
};

// The sending end, shared by the workers of one call. Sending never blocks
// on the consumer; dropping the sender closes the channel. In a child forked
// while the channel was open, the consumer stayed in the parent: sending
// there does nothing, and dropping the sender leaves the channel alone.
class ProgressSender {
 public:
  ProgressSender();
  ~ProgressSender();
  ProgressSender(const ProgressSender&) = delete;
  ProgressSender& operator=(const ProgressSender&) = delete;

  void send(std::uint64_t count) const;
  ProgressReceiver receiver() const { return ProgressReceiver(state_); }

 private:
  std::shared_ptr<detail::ProgressState> state_;
  std::uint32_t fork_epoch_;  // of the process that opened the channel
};

// What cores take: absent when the caller gave no callback.
inline void report_progress(const ProgressSender* sender, std::uint64_t count) {
  if (sender != nullptr) sender->send(count);
}

}  // namespace tavex::search
