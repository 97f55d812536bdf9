// The stop channel of a take: any number of senders, one receiver that polls
// without blocking. false asks to stop and keep the take, true to cancel it;
// once every sender is gone the channel reads as closed.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantiro::dictation {

namespace detail {
struct StopQueue {
  std::mutex mutex;
  std::deque<bool> flags;
  size_t senders = 0;
};
}  // namespace detail

class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::shared_ptr<detail::StopQueue> queue) : queue_(std::move(queue)) {
    attach();
  }
  StopSender(const StopSender& other) : queue_(other.queue_) { attach(); }
  StopSender(StopSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  StopSender& operator=(StopSender other) noexcept {
    std::swap(queue_, other.queue_);
    return *this;
  }
  ~StopSender() { detach(); }

  // Never blocks.
  void send(bool cancel) const {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    queue_->flags.push_back(cancel);
  }

 private:
  void attach() {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
  void detach() {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    --queue_->senders;
  }
  std::shared_ptr<detail::StopQueue> queue_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopQueue> queue) : queue_(std::move(queue)) {}
  // The next flag sent; true when every sender is gone; none when nothing waits.
  std::optional<bool> poll() const {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->flags.empty()) {
      const bool flag = queue_->flags.front();
      queue_->flags.pop_front();
      return flag;
    }
    if (queue_->senders == 0) return true;
    return std::nullopt;
  }

 private:
  std::shared_ptr<detail::StopQueue> queue_;
};

struct StopChannel {
  StopSender sender;
  StopReceiver receiver;
};

inline StopChannel make_stop_channel() {
  auto queue = std::make_shared<detail::StopQueue>();
  return {StopSender(queue), StopReceiver(queue)};
}

}  // namespace vantiro::dictation
