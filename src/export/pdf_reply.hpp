// The one reply of a job handed to the UI thread (printing a page, showing a
// share sheet): success or an error text. Whoever waits takes at most one
// reply; a reply sent after the wait has ended is dropped, and a job dropped
// without replying ends the wait at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantiro::exporting {

struct Reply {
  std::optional<std::string> error;  // nothing: success
};

class ReplySender {
 public:
  // Only the first reply of all copies counts.
  void send(Reply reply) const;

  // A sender that hands its first reply to `on_end`, or nothing once every
  // copy is dropped without replying; `on_end` runs once, on the thread that
  // replies or drops the last copy.
  static ReplySender to_callback(std::function<void(std::optional<Reply>)> on_end);

  // Where the reply goes; shared by every copy of one sender.
  struct Guard;

 private:
  friend class ReplyChannel;
  explicit ReplySender(std::shared_ptr<Guard> guard) : guard_(std::move(guard)) {}
  std::shared_ptr<Guard> guard_;
};

class ReplyChannel {
 public:
  ReplyChannel();
  // The sender; its copies share it. Call once.
  ReplySender take_sender();
  // The reply, or nothing when `timeout` passed or every sender was dropped
  // without replying.
  std::optional<Reply> wait(std::chrono::milliseconds timeout);

  // Shared with the sender's guard.
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<ReplySender::Guard> guard_;
};

}  // namespace vantiro::exporting
