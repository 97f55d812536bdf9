// The transport's parts shared by its files: the server's state, the
// WebSocket session of one page and the start of an HTTP session. Only the
// transport's own files include this.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "shell/server.hpp"

namespace vantiro::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

inline constexpr size_t kBodyLimit = 64 * 1024 * 1024;
// A client has this long to send a request's headers; an idle keep-alive
// connection is closed after it too.
inline constexpr std::chrono::seconds kHeaderTimeout{10};
// At most this many connections (pages, scripts, waiting calls) are kept. A
// connection past it takes the place of the one that has waited longest for
// its request's headers; when none is waiting, it is closed at once.
inline constexpr size_t kMaxConnections = 256;
// After a failed accept (out of file descriptors, say) the next waits this
// long, rather than failing again at once on the same pending connection.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// A page's socket that falls behind: past the first bound its log records are
// dropped, and a message that finds more than the second bound queued before
// it closes the socket. Answers may be tens of megabytes (a long note list),
// so the second bound leaves room for a few of them; a single answer may be
// longer than it.
inline constexpr size_t kDropLogRecordsAbove = 1024 * 1024;
inline constexpr size_t kCloseSocketAbove = 128 * 1024 * 1024;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class WebSocketSession;

// A connection that holds a place without a request to serve: it waits for a
// request's headers, or lingers after a refusal. It gives its place up when
// asked.
class IdleConnection {
 public:
  virtual ~IdleConnection() = default;
  // Closes the connection if it is still idle. Any thread.
  virtual void give_way() = 0;
};

struct Server::Impl {
  Impl(uint16_t requested_port, const Tokens& tokens, ServerHooks hooks)
      : tokens(tokens), hooks(std::move(hooks)), acceptor(io), accept_retry(io) {
    beast::error_code ec;
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), requested_port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      throw AppError::msg("cannot listen on 127.0.0.1:" + std::to_string(requested_port) + ": " +
                          ec.message() +
                          (ec == net::error::address_in_use
                               ? " (is Vantiro already running? pass --port N to use another port)"
                               : ""));
    }
    port = acceptor.local_endpoint().port();
  }

  void accept();
  void accept_later();
  bool host_allowed(const Request& req) const;
  bool origin_allowed(const Request& req) const;
  std::string content_security_policy() const;
  void add_socket(const std::shared_ptr<WebSocketSession>& socket);
  void remove_socket(const WebSocketSession* socket);
  void send(const std::optional<std::string>& label, const Json& message);
  // Counts one open connection for the lifetime of the returned value.
  class ConnectionSlot;

  // Idle connections in the order they give way: the refused ones first,
  // then those waiting for headers, longest waiting first.
  enum class Idleness { refused, waiting };
  using IdleKey = std::pair<Idleness, uint64_t>;
  IdleKey add_idle(Idleness idleness, std::weak_ptr<IdleConnection> connection);
  void remove_idle(const IdleKey& key);
  // Asks the first idle connection to give way; false when there is none.
  bool make_room();

  // Before `io`: sessions still queued in it leave this list when it is
  // destroyed.
  std::mutex idle_mutex;
  std::map<IdleKey, std::weak_ptr<IdleConnection>> idle;
  uint64_t next_idle_ticket = 0;

  const Tokens& tokens;
  ServerHooks hooks;
  net::io_context io;
  tcp::acceptor acceptor;
  uint16_t port = 0;
  std::thread thread;
  net::steady_timer accept_retry;

  std::mutex sockets_mutex;
  std::vector<std::weak_ptr<WebSocketSession>> sockets;
  std::atomic<size_t> open_connections{0};
};

class Server::Impl::ConnectionSlot {
 public:
  explicit ConnectionSlot(Server::Impl& server) : server_(&server) { ++server.open_connections; }
  ~ConnectionSlot() {
    if (server_) --server_->open_connections;
  }
  ConnectionSlot(ConnectionSlot&& other) noexcept
      : server_(std::exchange(other.server_, nullptr)) {}
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;

 private:
  Server::Impl* server_;
};

// One page's socket: calls in, answers, events and window operations out.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(tcp::socket socket, Server::Impl& server, std::string label,
                   Server::Impl::ConnectionSlot slot)
      : ws_(std::move(socket)), server_(server), label_(std::move(label)), slot_(std::move(slot)) {}

  const std::string& label() const { return label_; }
  // Completes the upgrade of `req`, then reads messages until the page leaves.
  void accept(Request req);
  // Queues a text message; writes go out one at a time, in order. A
  // droppable message (a log record) is left out while the page is behind.
  void send(std::shared_ptr<const std::string> text, bool droppable = false);

 private:
  struct Outgoing {
    std::shared_ptr<const std::string> text;
    bool droppable;
  };

  void read();
  void handle(const std::string& text);
  // The responder that answers the message with this id (its JSON text).
  Responder responder_for(std::string id);
  void write_next();
  void enqueue(Outgoing message);
  // Drops the queued log records behind the message being written.
  void drop_log_records();
  // Ends the socket and frees its queue (all but a message being written,
  // which goes when its write fails).
  void close_socket();
  static size_t cost(const Outgoing& message) { return message.text->size() + 64; }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  size_t queued_bytes_ = 0;
  bool closed_ = false;
  Server::Impl& server_;
  std::string label_;
  Server::Impl::ConnectionSlot slot_;
};

// The length of the JSON array text `list` cut after its first `count`
// elements (without the closing bracket), or 0 when it has no more elements
// than that or is no array. A long list answer goes out after its first rows.
size_t first_elements_length(std::string_view list, size_t count);

// Serves the requests of one accepted connection.
void start_http_session(tcp::socket socket, Server::Impl& server);

}  // namespace vantiro::shell
