/*
 * Runs the local HTTP and WebSocket server on one thread of its own. Each accepted socket becomes
 * an HTTP session if there is room or an idle connection can be closed for it, and accepting then
 * starts again. The host and origin checks and the content security policy all depend on the port.
 * Open WebSocket sessions are held weakly in a list that outgoing messages are matched against by
 * window label; that list and the idle connections each have their own mutex.
 */
#include "shell/server.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "shell/transport.hpp"

namespace vantiro::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes in a single pass, so "%2F" becomes 2 * 16 + 15 = 47, a slash, and "%2541" becomes "%41"
// and no further. A percent sign without two hex digits after it is kept as it is, and so is a
// plus sign.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    // An aborted accept means the acceptor was closed or cancelled, so the chain ends here; any
    // other error pauses before the next try instead of spinning on a lasting failure.
    if (ec == net::error::operation_aborted) return;
    if (ec) return accept_later();
    // Idle connections must not lock out callers that have a token: the
    // longest idle one makes room. When every place serves a request, the
    // new socket is closed here, as it goes out of scope.
    if (open_connections.load() < kMaxConnections || make_room()) {
      start_http_session(std::move(socket), *this);
    }
    accept();
  });
}

void Server::Impl::accept_later() {
  accept_retry.expires_after(kAcceptRetryDelay);
  accept_retry.async_wait([this](beast::error_code ec) {
    if (!ec) accept();
  });
}

Server::Impl::IdleKey Server::Impl::add_idle(Idleness idleness,
                                             std::weak_ptr<IdleConnection> connection) {
  std::lock_guard lock(idle_mutex);
  // The rising ticket keeps keys distinct among connections of equal idleness. The caller keeps
  // the key to take its entry out again with `remove_idle`.
  IdleKey key{idleness, next_idle_ticket++};
  idle.emplace(key, std::move(connection));
  return key;
}

void Server::Impl::remove_idle(const IdleKey& key) {
  std::lock_guard lock(idle_mutex);
  // The entry may be gone already, taken by `make_room`; erasing an absent key does nothing.
  idle.erase(key);
}

bool Server::Impl::make_room() {
  std::shared_ptr<IdleConnection> first;
  {
    std::lock_guard lock(idle_mutex);
    // Entries whose connection has died are discarded on the way. With two dead ones ahead of a
    // live one, all three leave the map and the third gives way.
    while (!first && !idle.empty()) {
      first = idle.begin()->second.lock();
      idle.erase(idle.begin());
    }
  }
  if (!first) return false;
  // Called after the lock is released, so the connection can use `remove_idle` without blocking on
  // the same mutex.
  first->give_way();
  return true;
}

// Needs an exact match, port included: on port 8123 "localhost:8123" passes, but "localhost" alone
// or an absent header does not. Another host name is refused even if it resolves to this machine.
bool Server::Impl::host_allowed(const Request& req) const {
  auto host = req[http::field::host];
  std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool Server::Impl::origin_allowed(const Request& req) const {
  auto it = req.find(http::field::origin);
  // Browsers leave the header out of some same-origin requests, and other clients need not send
  // it, so absence is accepted. An opaque origin, sent as "null", is refused.
  if (it == req.end()) return true;
  std::string suffix = ":" + std::to_string(port);
  auto origin = it->value();
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

// The WebSocket addresses name both loopback hosts because `host_allowed` lets the page load under
// either.
std::string Server::Impl::content_security_policy() const {
  std::string p = std::to_string(port);
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https: http:; font-src 'self' data:; media-src 'self' blob:; "
         "connect-src 'self' ws://127.0.0.1:" +
         p + " ws://localhost:" + p +
         "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

void Server::Impl::add_socket(const std::shared_ptr<WebSocketSession>& socket) {
  std::lock_guard lock(sockets_mutex);
  // Clearing dead entries on each add keeps the list from growing with sessions that ended without
  // `remove_socket`.
  std::erase_if(sockets, [](const auto& weak) { return weak.expired(); });
  sockets.push_back(socket);
}

void Server::Impl::remove_socket(const WebSocketSession* socket) {
  std::lock_guard lock(sockets_mutex);
  std::erase_if(sockets, [socket](const auto& weak) {
    auto alive = weak.lock();
    // A session already being destroyed can no longer be locked, so it is removed as expired
    // rather than by its address.
    return !alive || alive.get() == socket;
  });
}

void Server::Impl::send(const std::optional<std::string>& label, const Json& message) {
  // Serialized once and shared, so every target sends the same immutable text.
  auto text = std::make_shared<const std::string>(dump_json(message));
  // The log's own records are the first to go when a page falls behind.
  auto event = message.find("event");
  bool droppable = event != message.end() && *event == "log://log";
  // Strong references keep the sessions alive while they are sent to outside the lock, where a
  // session may also call `remove_socket`. Without a label every live session is a target.
  std::vector<std::shared_ptr<WebSocketSession>> targets;
  {
    std::lock_guard lock(sockets_mutex);
    for (const auto& weak : sockets) {
      auto socket = weak.lock();
      if (socket && (!label || socket->label() == *label)) targets.push_back(std::move(socket));
    }
  }
  for (auto& socket : targets) socket->send(text, droppable);
}

Server::Server(uint16_t port, const Tokens& tokens, ServerHooks hooks)
    : impl_(std::make_unique<Impl>(port, tokens, std::move(hooks))) {}

Server::~Server() {
  stop();
}

uint16_t Server::port() const {
  return impl_->port;
}

void Server::start() {
  // The first accept must be pending before the thread starts, since `run` returns at once when it
  // has no work.
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void Server::stop() {
  // Makes a second call, or one before `start`, do nothing, so the destructor can follow an
  // explicit stop. The join below requires a caller outside the server's own thread.
  if (!impl_->thread.joinable()) return;
  net::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->accept_retry.cancel();
  });
  impl_->io.stop();
  impl_->thread.join();
}

void Server::broadcast(const Json& message) {
  impl_->send(std::nullopt, message);
}

void Server::send_to_window(const std::string& label, const Json& message) {
  impl_->send(label, message);
}

// Counts live sessions only; expired entries may still sit in the list until the next add or
// remove.
size_t Server::page_count(const std::string& label) const {
  std::lock_guard lock(impl_->sockets_mutex);
  return static_cast<size_t>(
      std::count_if(impl_->sockets.begin(), impl_->sockets.end(), [&](const auto& weak) {
        auto socket = weak.lock();
        return socket && socket->label() == label;
      }));
}

}  // namespace vantiro::shell
