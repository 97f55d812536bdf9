// The transport's parts shared by its files: the server's state, the
// WebSocket session of one page and the start of an HTTP session. Only the
// transport's own files include this.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

class WebSocketSession;

struct Server::Impl {
  Impl(uint16_t requested_port, const Tokens& tokens, ServerHooks hooks)
      : tokens(tokens), hooks(std::move(hooks)), acceptor(io) {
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
  bool host_allowed(const Request& req) const;
  bool origin_allowed(const Request& req) const;
  std::string content_security_policy() const;
  void add_socket(const std::shared_ptr<WebSocketSession>& socket);
  void remove_socket(const WebSocketSession* socket);
  void send(const std::optional<std::string>& label, const Json& message);

  const Tokens& tokens;
  ServerHooks hooks;
  net::io_context io;
  tcp::acceptor acceptor;
  uint16_t port = 0;
  std::thread thread;

  std::mutex sockets_mutex;
  std::vector<std::weak_ptr<WebSocketSession>> sockets;
};

// One page's socket: calls in, answers, events and window operations out.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(tcp::socket socket, Server::Impl& server, std::string label)
      : ws_(std::move(socket)), server_(server), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  // Completes the upgrade of `req`, then reads messages until the page leaves.
  void accept(Request req);
  // Queues a text message; writes go out one at a time, in order.
  void send(std::shared_ptr<const std::string> text);

 private:
  void read();
  void handle(const std::string& text);
  void write_next();

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  Server::Impl& server_;
  std::string label_;
};

// The length of the JSON array text `list` cut after its first `count`
// elements (without the closing bracket), or 0 when it has no more elements
// than that or is no array. A long list answer goes out after its first rows.
size_t first_elements_length(std::string_view list, size_t count);

// Serves the requests of one accepted connection.
void start_http_session(tcp::socket socket, Server::Impl& server);

}  // namespace vantiro::shell
