#include "export/pdf_reply.hpp"

namespace vantiro::exporting {

struct ReplyChannel::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Reply> reply;
  bool senders_gone = false;
};

// Shared by every copy of one sender; its end means no reply can come.
struct ReplySender::Guard {
  explicit Guard(std::shared_ptr<ReplyChannel::State> s) : state(std::move(s)) {}
  ~Guard() {
    {
      std::lock_guard lock(state->mutex);
      state->senders_gone = true;
    }
    state->changed.notify_all();
  }
  std::shared_ptr<ReplyChannel::State> state;
};

void ReplySender::send(Reply reply) const {
  auto& state = *guard_->state;
  {
    std::lock_guard lock(state.mutex);
    if (state.reply) return;
    state.reply = std::move(reply);
  }
  state.changed.notify_all();
}

ReplyChannel::ReplyChannel()
    : state_(std::make_shared<State>()), guard_(std::make_shared<ReplySender::Guard>(state_)) {}

ReplySender ReplyChannel::take_sender() {
  return ReplySender(std::move(guard_));
}

std::optional<Reply> ReplyChannel::wait(std::chrono::milliseconds timeout) {
  guard_.reset();  // a sender never taken can never reply
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] { return state_->reply || state_->senders_gone; });
  return state_->reply;
}

}  // namespace vantiro::exporting
