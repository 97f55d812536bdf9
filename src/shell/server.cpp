#include "shell/server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/error.hpp"
#include "lib/logging.hpp"
#include "shell/assets.hpp"

namespace vantiro::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr size_t kBodyLimit = 64 * 1024 * 1024;
constexpr std::string_view kCookieName = "vantiro_token";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of one query parameter, decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    auto part = header.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      return std::string(part.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(const Request& req) {
  auto header = req[http::field::authorization];
  constexpr std::string_view kPrefix = "Bearer ";
  if (!header.starts_with(kPrefix)) return std::nullopt;
  return std::string(header.substr(kPrefix.size()));
}

}  // namespace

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

// --- WebSocket ---------------------------------------------------------------

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(tcp::socket socket, Server::Impl& server, std::string label)
      : ws_(std::move(socket)), server_(server), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  void accept(Request req) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kBodyLimit);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->server_.add_socket(self);
      self->read();
    });
  }

  void send(std::shared_ptr<const std::string> text) {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)] {
      self->queue_.push_back(text);
      if (self->queue_.size() == 1) self->write_next();
    });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->server_.remove_socket(self.get());
        return;
      }
      std::string text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->handle(text);
      self->read();
    });
  }

  void handle(const std::string& text) {
    Json message = Json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    if (message.contains("focus") && message["focus"].is_boolean()) {
      if (server_.hooks.focus) server_.hooks.focus(label_, message["focus"].get<bool>());
      return;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) return;
    std::string id = message.contains("id") ? dump_json(message["id"]) : "null";
    Invocation invocation;
    invocation.command = message["cmd"].get<std::string>();
    invocation.args = message.contains("args") ? message["args"] : Json::object();
    invocation.window_label = label_;
    std::weak_ptr<WebSocketSession> weak = shared_from_this();
    invocation.responder = Responder([weak, id](bool ok, std::string body) {
      auto self = weak.lock();
      if (!self) return;  // the page went away; the work is done all the same
      auto reply = std::make_shared<std::string>("{\"id\":" + id + (ok ? ",\"ok\":" : ",\"err\":") +
                                                 body + "}");
      self->send(std::move(reply));
    });
    if (server_.hooks.invoke) server_.hooks.invoke(std::move(invocation));
  }

  void write_next() {
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) {
                        self->queue_.clear();
                        return;
                      }
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  Server::Impl& server_;
  std::string label_;
};

// --- HTTP --------------------------------------------------------------------

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Server::Impl& server)
      : stream_(std::move(socket)), server_(server) {}

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(std::chrono::minutes(5));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) {
                         self->close();
                         return;
                       }
                       self->handle(self->parser_->release());
                     });
  }

  void handle(Request req) {
    if (!server_.host_allowed(req) || !server_.origin_allowed(req)) {
      return send_text(req, http::status::forbidden, "forbidden");
    }
    std::string_view target = req.target();
    auto question = target.find('?');
    std::string path = percent_decode(target.substr(0, question));
    std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    if (path == "/ipc" && websocket::is_upgrade(req)) return upgrade(std::move(req), query);
    if (path.starts_with("/ipc/")) {
      if (req.method() != http::verb::post) {
        return send_text(req, http::status::method_not_allowed, "use POST");
      }
      // The command name is taken as sent, before decoding of anything else.
      return invoke(std::move(req), percent_decode(target.substr(5, question - 5)));
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return send_text(req, http::status::method_not_allowed, "method not allowed");
    }
    if (path.starts_with("/attachment/")) {
      std::string_view raw = target.substr(0, question);
      return attachment(req, std::string(raw.substr(std::string_view("/attachment/").size())));
    }
    return page(req, path, query);
  }

  // Which window a request belongs to: its bearer token, or the cookie that a
  // page load with ?token= set.
  std::optional<std::string> caller(const Request& req, bool allow_cookie) const {
    if (auto token = bearer_token(req)) return server_.tokens.label_for(*token);
    if (!allow_cookie) return std::nullopt;
    if (auto token = cookie_value(req[http::field::cookie], kCookieName)) {
      return server_.tokens.label_for(*token);
    }
    return std::nullopt;
  }

  void upgrade(Request req, std::string_view query) {
    auto token = query_value(query, "token");
    auto label = token ? server_.tokens.label_for(*token) : std::nullopt;
    if (!label) return send_text(req, http::status::unauthorized, "unauthorized");
    stream_.expires_never();
    std::make_shared<WebSocketSession>(stream_.release_socket(), server_, *label)
        ->accept(std::move(req));
  }

  void invoke(Request req, std::string name) {
    auto label = caller(req, false);
    if (!label) return send_text(req, http::status::unauthorized, "unauthorized");
    Invocation invocation;
    invocation.command = std::move(name);
    invocation.window_label = *label;
    const std::string& body = req.body();
    bool raw_bytes = req[http::field::content_type].starts_with("application/octet-stream");
    if (body.empty() && !raw_bytes) {
      invocation.args = Json::object();
    } else {
      invocation.args =
          raw_bytes ? Json(Json::value_t::discarded) : Json::parse(body, nullptr, false);
      invocation.bytes_payload = invocation.args.is_discarded();
      if (invocation.bytes_payload) invocation.args = Json::object();
    }
    bool keep_alive = req.keep_alive();
    unsigned version = req.version();
    // The session waits for its answer; the responder keeps it alive meanwhile.
    invocation.responder =
        Responder([self = shared_from_this(), keep_alive, version](bool ok, std::string body) {
          net::post(self->stream_.get_executor(), [self, ok, keep_alive, version,
                                                   body = std::move(body)]() mutable {
            Response res{ok ? http::status::ok : http::status::unprocessable_entity, version};
            res.set(http::field::content_type, "application/json");
            res.set(http::field::cache_control, "no-store");
            res.set("X-Content-Type-Options", "nosniff");
            res.keep_alive(keep_alive);
            res.body() = std::move(body);
            self->write(std::move(res));
          });
        });
    stream_.expires_never();  // a long command may take minutes to answer
    if (server_.hooks.invoke) {
      server_.hooks.invoke(std::move(invocation));
    } else {
      invocation.responder.reject(command_not_found(invocation.command));
    }
  }

  void attachment(const Request& req, const std::string& encoded_path) {
    if (!caller(req, true)) return send_text(req, http::status::unauthorized, "unauthorized");
    if (!server_.hooks.attachment) return send_text(req, http::status::not_found, "");
    HttpAnswer answer = server_.hooks.attachment(encoded_path);
    Response res{static_cast<http::status>(answer.status), req.version()};
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Content-Security-Policy", "sandbox; default-src 'none'");
    for (auto& [name, value] : answer.headers) res.set(name, value);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(answer.body);
    if (req.method() == http::verb::head) res.body().clear();
    write(std::move(res));
  }

  void page(const Request& req, std::string path, std::string_view query) {
    if (path == "/") path = "/index.html";
    std::optional<std::string> set_cookie;
    std::optional<std::string> label;
    if (auto token = query_value(query, "token")) {
      label = server_.tokens.label_for(*token);
      if (label) set_cookie = *token;
    }
    if (!label) label = caller(req, true);
    if (!label) return send_text(req, http::status::unauthorized, "unauthorized");

    const Asset* asset = find_asset(path);
    if (!asset) return send_text(req, http::status::not_found, "not found");
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, asset->content_type);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    if (asset->content_type.starts_with("text/html")) {
      res.set("Content-Security-Policy", server_.content_security_policy());
      res.set(http::field::cache_control, "no-store");
    }
    if (set_cookie) {
      res.set(http::field::set_cookie,
              std::string(kCookieName) + "=" + *set_cookie + "; Path=/; HttpOnly; SameSite=Strict");
    }
    if (req[http::field::accept_encoding].find("gzip") != std::string_view::npos) {
      res.set(http::field::content_encoding, "gzip");
      res.body().assign(reinterpret_cast<const char*>(asset->gzip_data), asset->gzip_size);
    } else {
      res.body() = inflate_asset(*asset);
    }
    if (req.method() == http::verb::head) res.body().clear();
    res.keep_alive(req.keep_alive());
    write(std::move(res));
  }

  void send_text(const Request& req, http::status status, std::string_view text) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(req.keep_alive());
    res.body() = std::string(text);
    write(std::move(res));
  }

  void write(Response res) {
    res.prepare_payload();
    response_ = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec || !self->response_->keep_alive()) {
                          self->close();
                          return;
                        }
                        self->read();
                      });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  Server::Impl& server_;
};

// --- the server ----------------------------------------------------------------

void Server::Impl::accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<HttpSession>(std::move(socket), *this)->run();
    accept();
  });
}

bool Server::Impl::host_allowed(const Request& req) const {
  auto host = req[http::field::host];
  std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool Server::Impl::origin_allowed(const Request& req) const {
  auto it = req.find(http::field::origin);
  if (it == req.end()) return true;
  std::string suffix = ":" + std::to_string(port);
  auto origin = it->value();
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

std::string Server::Impl::content_security_policy() const {
  std::string p = std::to_string(port);
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob:; "
         "connect-src 'self' ws://127.0.0.1:" +
         p + " ws://localhost:" + p +
         "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

void Server::Impl::add_socket(const std::shared_ptr<WebSocketSession>& socket) {
  std::lock_guard lock(sockets_mutex);
  std::erase_if(sockets, [](const auto& weak) { return weak.expired(); });
  sockets.push_back(socket);
}

void Server::Impl::remove_socket(const WebSocketSession* socket) {
  std::lock_guard lock(sockets_mutex);
  std::erase_if(sockets, [socket](const auto& weak) {
    auto alive = weak.lock();
    return !alive || alive.get() == socket;
  });
}

void Server::Impl::send(const std::optional<std::string>& label, const Json& message) {
  auto text = std::make_shared<const std::string>(dump_json(message));
  std::vector<std::shared_ptr<WebSocketSession>> targets;
  {
    std::lock_guard lock(sockets_mutex);
    for (const auto& weak : sockets) {
      auto socket = weak.lock();
      if (socket && (!label || socket->label() == *label)) targets.push_back(std::move(socket));
    }
  }
  for (auto& socket : targets) socket->send(text);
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
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

void Server::stop() {
  if (!impl_->thread.joinable()) return;
  net::post(impl_->io, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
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

}  // namespace vantiro::shell
