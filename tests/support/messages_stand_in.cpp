/*
 * Serves scripted HTTP replies on a loopback port. One thread accepts connections and starts
 * another thread for each, which reads a single request, records it, copies the current reply,
 * sits out the scripted waits and sends it. One mutex guards the script, the recorded requests and
 * the open sockets, and one condition variable wakes both tests waiting for requests and
 * connections waiting for release or shutdown. The environment helper at the end works
 * independently of the server.
 */
#include "support/messages_stand_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "lib/json.hpp"

namespace vantiro::test {
namespace {

// A send may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// false result instead of a SIGPIPE that could end the test process.
bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// The stated body length of a request head (0 when none is stated).
size_t content_length(std::string head) {
  // Header names match in any case; the head is a copy, so the recorded request keeps its original
  // bytes.
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the searched text, line break and colon included; stoul skips the space
  // after it and stops at the line's end.
  return std::stoul(head.substr(at + 17));
}

// Reads one request: the head, then a body of the stated length.
std::string read_request(int socket) {
  std::string data;
  char buffer[4096];
  size_t needed = std::string::npos;
  while (needed == std::string::npos || data.size() < needed) {
    ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    // A connection that ends early yields an empty string, which serve() neither records nor
    // answers.
    if (got <= 0) return {};
    data.append(buffer, static_cast<size_t>(got));
    if (needed == std::string::npos) {
      auto head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        // With the blank line found at offset 100 and a stated length of 20, the request is
        // complete at 124 bytes.
        needed = head_end + 4 + content_length(data.substr(0, head_end + 2));
      }
    }
  }
  return data;
}

std::string head_of(unsigned status, size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

MessagesStandIn::MessagesStandIn() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
  // back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

MessagesStandIn::~MessagesStandIn() {
  {
    // Setting the flag under the mutex keeps a waiter from missing the wake-up between its check
    // and its sleep. Shutting the sockets down frees threads blocked in recv or send.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  // Once the acceptor has ended, no connection thread can be added, so the list can be walked
  // without the mutex. Holding it while joining would deadlock, as serve() locks it to finish.
  acceptor_.join();
  ::close(listener_);
  for (auto& connection : connections_) connection.join();
}

std::string MessagesStandIn::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void MessagesStandIn::answer(Reply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

MessagesStandIn::Reply MessagesStandIn::text(const std::string& text) {
  Json body = {{"id", "msg_1"},
               {"type", "message"},
               {"content", Json::array({{{"type", "text"}, {"text", text}}})},
               {"stop_reason", "end_turn"}};
  return Reply{.status = 200, .body = body.dump()};
}

std::vector<std::string> MessagesStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool MessagesStandIn::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void MessagesStandIn::release() {
  {
    std::lock_guard lock(mutex_);
    // Stays set, so later replies with wait_for_release go out without waiting.
    released_ = true;
  }
  changed_.notify_all();
}

void MessagesStandIn::accept_loop() {
  while (true) {
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Locked only after accept4 returns, so waiting for a client blocks nobody. A socket accepted
    // after the destructor's sweep is closed here, since nothing would shut it down later.
    std::lock_guard lock(mutex_);
    if (socket < 0 || stopping_) {
      if (socket >= 0) ::close(socket);
      return;
    }
    sockets_.push_back(socket);
    connections_.emplace_back([this, socket] { serve(socket); });
  }
}

void MessagesStandIn::serve(int socket) {
  std::string request = read_request(socket);
  Reply reply;
  {
    std::unique_lock lock(mutex_);
    if (!request.empty()) requests_.push_back(request);
    // The reply is fixed at this point: a later answer() does not change a request already waiting
    // below.
    reply = reply_;
    changed_.notify_all();
    if (reply.wait_for_release) changed_.wait(lock, [&] { return released_ || stopping_.load(); });
    if (reply.head_delay.count() > 0) {
      changed_.wait_for(lock, reply.head_delay, [&] { return stopping_.load(); });
    }
  }
  if (!request.empty() && !reply.drop) {
    if (reply.endless_body > 0) {
      std::string piece(64 * 1024, ' ');
      bool open = send_all(socket, head_of(reply.status, reply.endless_body));
      for (size_t sent = 0; open && sent < reply.endless_body; sent += piece.size()) {
        open = send_all(socket, piece);
      }
    } else if (reply.stall_body) {
      send_all(socket, head_of(reply.status, reply.body.size() + 100) + reply.body);
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_.load(); });
    } else {
      send_all(socket, head_of(reply.status, reply.body.size()) + reply.body);
    }
  }
  ::shutdown(socket, SHUT_RDWR);
  // Closing and erasing under one lock keeps the destructor from shutting down a descriptor number
  // that has since been reused.
  std::lock_guard lock(mutex_);
  ::close(socket);
  sockets_.erase(std::find(sockets_.begin(), sockets_.end(), socket));
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv can invalidate the pointer. A variable that was unset leaves saved_ empty
  // and is removed again at scope end, while one set to an empty text is restored as such.
  if (const char* old = std::getenv(name)) saved_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace vantiro::test
