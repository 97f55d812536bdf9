// A stand-in for the AI service's Messages API on 127.0.0.1: it records every
// request byte for byte and answers with a scripted reply (any status and
// body, a late head, a head followed by silence, a dropped connection, an
// endless body). Point TARNWICK_AI_BASE_URL at base().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantiro::test {

class MessagesStandIn {
 public:
  struct Reply {
    unsigned status = 200;
    std::string body;
    std::chrono::milliseconds head_delay{0};
    bool drop = false;              // close the connection without answering
    bool stall_body = false;        // send the head, then nothing until the client gives up
    size_t endless_body = 0;        // stream a body of this many bytes instead of `body`
    bool wait_for_release = false;  // answer only after release()
  };

  MessagesStandIn();
  ~MessagesStandIn();
  MessagesStandIn(const MessagesStandIn&) = delete;
  MessagesStandIn& operator=(const MessagesStandIn&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;
  // The reply to every following request.
  void answer(Reply reply);
  // A 200 reply whose one text block holds the text.
  static Reply text(const std::string& text);

  // Every request received, head and body, exactly as sent.
  std::vector<std::string> requests() const;
  // Waits until `count` requests have arrived; false after the time-out.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;
  // Lets replies with wait_for_release go out.
  void release();

 private:
  void accept_loop();
  void serve(int socket);

  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool released_ = false;
  Reply reply_;
  std::vector<std::string> requests_;
  std::vector<int> sockets_;
  std::vector<std::thread> connections_;
};

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace vantiro::test
