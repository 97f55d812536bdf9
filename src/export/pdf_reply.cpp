/*
 * Carries one reply from the thread that does a job to a waiting thread or a callback. Copies of a
 * sender share one guard: sending goes through it, and its destruction signals that nobody is left
 * to reply. For a channel, the guard and the waiter meet in a shared state under a mutex, which
 * outlives whichever side ends first.
 */
#include "export/pdf_reply.hpp"

#include <atomic>

namespace vantiro::exporting {

struct ReplyChannel::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Reply> reply;
  bool senders_gone = false;
};

// Shared by every copy of one sender; its end means no reply can come.
struct ReplySender::Guard {
  virtual ~Guard() = default;
  virtual void deliver(Reply reply) = 0;
};

namespace {

class ChannelGuard : public ReplySender::Guard {
 public:
  explicit ChannelGuard(std::shared_ptr<ReplyChannel::State> state) : state_(std::move(state)) {}
  ~ChannelGuard() override {
    {
      std::lock_guard lock(state_->mutex);
      // Set under the mutex so that the waiter cannot miss it between testing its condition and
      // going to sleep.
      state_->senders_gone = true;
    }
    state_->changed.notify_all();
  }
  void deliver(Reply reply) override {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->reply) return;
      state_->reply = std::move(reply);
    }
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<ReplyChannel::State> state_;
};

class CallbackGuard : public ReplySender::Guard {
 public:
  explicit CallbackGuard(std::function<void(std::optional<Reply>)> on_end)
      : on_end_(std::move(on_end)) {}
  ~CallbackGuard() override {
    // The exchange lets exactly one caller see false, so the callback runs once even if two copies
    // reply together.
    if (!replied_.exchange(true)) on_end_(std::nullopt);
  }
  void deliver(Reply reply) override {
    if (!replied_.exchange(true)) on_end_(std::move(reply));
  }

 private:
  std::function<void(std::optional<Reply>)> on_end_;
  std::atomic<bool> replied_{false};
};

}  // namespace

void ReplySender::send(Reply reply) const {
  guard_->deliver(std::move(reply));
}

ReplySender ReplySender::to_callback(std::function<void(std::optional<Reply>)> on_end) {
  return ReplySender(std::make_shared<CallbackGuard>(std::move(on_end)));
}

ReplyChannel::ReplyChannel()
    : state_(std::make_shared<State>()), guard_(std::make_shared<ChannelGuard>(state_)) {}

ReplySender ReplyChannel::take_sender() {
  return ReplySender(std::move(guard_));
}

std::optional<Reply> ReplyChannel::wait(std::chrono::milliseconds timeout) {
  // This must stay ahead of the lock: dropping the last share runs the guard's destructor, which
  // takes the same mutex.
  guard_.reset();  // a sender never taken can never reply
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] { return state_->reply || state_->senders_gone; });
  return state_->reply;
}

}  // namespace vantiro::exporting
