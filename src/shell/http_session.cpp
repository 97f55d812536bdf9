/*
 * Runs the HTTP side of the server, with one session object per accepted socket. read() takes the
 * headers, judge_headers() refuses the request or lets its body in, handle() picks the route, and
 * write() sends the answer and returns to read() while the connection is kept alive. Two paths
 * leave that loop: a refusal ends in linger(), and a WebSocket upgrade hands the socket to another
 * session. The parser, buffer and response are members shared by these steps, so a new read must
 * not start before the previous answer is written.
 */
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "shell/assets.hpp"
#include "shell/transport.hpp"

namespace vantiro::shell {
namespace {

// page() writes this cookie and caller() reads it back.
constexpr std::string_view kCookieName = "vantiro_token";

// The value of one query parameter, decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  // Names are compared as sent, undecoded, and the first match wins. For "a=1&token=x%2Fy" the
  // first turn drops "a=1&" and the second decodes the value to "x/y".
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      // A name without "=" counts as present with an empty value, unlike an absent name, which
      // gives nullopt.
      return percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Unlike query_value(), this returns the value undecoded and skips a part without "=". From "a=1;
// vantiro_token=abc" the loop drops "a=1;", strips the space and returns "abc".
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

// An absent header reads as empty and gives nullopt. Whatever follows the prefix is returned
// untrimmed.
std::optional<std::string> bearer_token(const Request& req) {
  auto header = req[http::field::authorization];
  constexpr std::string_view kPrefix = "Bearer ";
  if (!header.starts_with(kPrefix)) return std::nullopt;
  return std::string(header.substr(kPrefix.size()));
}

// Sizes are compared first because std::equal takes its length from a alone and would read past a
// shorter b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values other than EOF, which a plain char may
           // hold, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Each pending handler holds a shared_ptr to the session, so it lives as long as an operation or a
// responder refers to it and is destroyed when the last one lets go. One read or write is
// outstanding at a time.
class HttpSession : public std::enable_shared_from_this<HttpSession>, public IdleConnection {
 public:
  HttpSession(tcp::socket socket, Server::Impl& server)
      : stream_(std::move(socket)), server_(server), slot_(server) {}
  // A session can end while still registered, for example after linger(), so the entry is removed
  // here too.
  ~HttpSession() override { stop_being_idle(); }

  // Must be called once a shared_ptr owns the session, since weak_from_this() and
  // shared_from_this() depend on it; the constructor could not do this work.
  void run() {
    become_idle(Server::Impl::Idleness::waiting);
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  void give_way() override {
    // The check and the close run on the stream's executor, where the read handlers also run,
    // instead of on the caller's thread.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // Headers that arrived meanwhile keep their connection.
      if (!self->idle_key_) return;
      // With the key gone, neither the read handler nor the destructor calls remove_idle() for
      // this entry.
      self->idle_key_.reset();
      // Closing cancels the pending read; its handler then gets an error and lets go of the
      // session.
      self->stream_.close();
    });
  }

 private:
  // The old entry is dropped first, so a session is never registered under two keys.
  void become_idle(Server::Impl::Idleness idleness) {
    stop_being_idle();
    idle_key_ = server_.add_idle(idleness, weak_from_this());
  }
  void stop_being_idle() {
    if (idle_key_) server_.remove_idle(*idle_key_);
    idle_key_.reset();
  }

  // The headers come first, and are judged before any byte of the body is
  // read: a caller without a window's token never makes the body cost memory.
  void read() {
    // A Beast parser serves a single message, so each request gets a new one. The limit has to be
    // set before the headers are read, because Content-Length is checked against it there.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    // On a kept-alive connection this is also how long the client may take to send its next
    // request.
    stream_.expires_after(kHeaderTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->stop_being_idle();
                              // A Content-Length over the limit fails the
                              // headers already; host and token come first.
                              if (ec == http::error::body_limit) return self->judge_headers();
                              if (ec) return self->close();
                              self->judge_headers();
                            });
  }

  void judge_headers() {
    const Request& req = parser_->get();
    if (!server_.host_allowed(req) || !server_.origin_allowed(req)) {
      return refuse(http::status::forbidden, "forbidden");
    }
    if (!presents_a_token(req)) return refuse(http::status::unauthorized, "unauthorized");
    // Unfinished headers reach this point only through the body_limit branch of read(). As the
    // token is checked first, an oversized request without one gets 401, not 413.
    if (!parser_->is_header_done() ||
        (parser_->content_length() && *parser_->content_length() > kBodyLimit)) {
      return refuse(http::status::payload_too_large, "payload too large");
    }
    // A request without a body, such as a plain GET, is complete once its headers are.
    if (parser_->is_done()) return handle(parser_->release());
    // Such a client may hold its body back until it sees the interim answer.
    if (iequals(req[http::field::expect], "100-continue")) return continue_then_read_body();
    read_body();
  }

  // Whether the request carries any window's token, wherever the route
  // looks for one; each route checks its own kind again.
  bool presents_a_token(const Request& req) const {
    // Needed in addition to caller() because a first page load or a WebSocket upgrade may carry
    // its token only in the query.
    if (caller(req, true)) return true;
    std::string_view target = req.target();
    auto question = target.find('?');
    if (question == std::string_view::npos) return false;
    auto token = query_value(target.substr(question + 1), "token");
    return token && server_.tokens.label_for(*token);
  }

  void continue_then_read_body() {
    // Static, since the buffer only points at the text and the write finishes after this method
    // has returned.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       self->read_body();
                     });
  }

  void read_body() {
    // Replaces the header deadline; the five minutes cover the whole body, not each chunk.
    stream_.expires_after(std::chrono::minutes(5));
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       // Catches a chunked body, which announces no length that judge_headers()
                       // could have checked.
                       if (ec == http::error::body_limit) {
                         return self->refuse(http::status::payload_too_large, "payload too large");
                       }
                       if (ec) return self->close();
                       self->handle(self->parser_->release());
                     });
  }

  // Answers at once without reading the rest of the request, then closes.
  void refuse(http::status status, std::string_view text) {
    Response res{status, parser_->get().version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(false);
    res.body() = std::string(text);
    res.prepare_payload();
    // The write keeps only a reference to the message, so it has to live in the session until the
    // handler runs.
    response_ = std::make_shared<Response>(std::move(res));
    stream_.expires_after(kHeaderTimeout);
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](beast::error_code, size_t) { self->linger(); });
  }

  // Reads and discards what the client still sends, for a short while, so
  // that closing with unread bytes does not reset the connection before the
  // client has read the answer.
  void linger() {
    // Ends only the sending side, which tells the client that the answer is complete while its
    // bytes can still be received.
    close();
    become_idle(Server::Impl::Idleness::refused);
    stream_.expires_after(std::chrono::seconds(1));
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) self->linger_more();
                            });
  }
  // Does not set the deadline again, so the one second from linger() bounds the whole drain
  // however much the client sends. On end of stream, error or timeout no new read starts and the
  // session is released.
  void linger_more() {
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) self->linger_more();
                            });
  }

  void handle(Request req) {
    if (!server_.host_allowed(req) || !server_.origin_allowed(req)) {
      return send_text(req, http::status::forbidden, "forbidden");
    }
    std::string_view target = req.target();
    auto question = target.find('?');
    // Routes are matched on the decoded path without its query. With no "?" the position is npos
    // and substr takes the whole target.
    std::string path = percent_decode(target.substr(0, question));
    std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    // Without the upgrade headers "/ipc" is treated like any other path below.
    if (path == "/ipc" && websocket::is_upgrade(req)) return upgrade(std::move(req), query);
    // In "/ipc/open?x=1" the "?" is at 9, so the name is the 4 characters from 5, "open". With no
    // "?", npos - 5 is still huge and substr stops at the end.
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
      // The hook receives the path still percent-encoded, so it is cut from the raw target and not
      // from path.
      std::string_view raw = target.substr(0, question);
      return attachment(req, std::string(raw.substr(std::string_view("/attachment/").size())));
    }
    return page(req, path, query);
  }

  // Which window a request belongs to: its bearer token, or the cookie that a
  // page load with ?token= set.
  std::optional<std::string> caller(const Request& req, bool allow_cookie) const {
    // A bearer token settles the matter: if it is unknown, the cookie is not tried.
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
    // The slot moves along with the socket, so the connection keeps its place under the new owner.
    // This session starts no further operation and ends when its handler returns.
    std::make_shared<WebSocketSession>(stream_.release_socket(), server_, *label, std::move(slot_))
        ->accept(std::move(req));
  }

  void invoke(Request req, std::string name) {
    // The cookie is not accepted here: a browser attaches it by itself, whereas the Authorization
    // header must be set by the caller.
    auto label = caller(req, false);
    if (!label) return send_text(req, http::status::unauthorized, "unauthorized");
    Invocation invocation;
    invocation.command = std::move(name);
    invocation.window_label = *label;
    std::optional<std::string> unreadable = read_arguments(req, invocation);
    // Both values are copied because the answer may come after this request object is gone.
    bool keep_alive = req.keep_alive();
    unsigned version = req.version();
    // The session waits for its answer; the responder keeps it alive meanwhile.
    invocation.responder =
        Responder([self = shared_from_this(), keep_alive, version](bool ok, std::string body) {
          // The responder may be called from another thread, so the answer is built and written on
          // the stream's executor.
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
    // An unreadable body is answered through the same responder and never reaches the hook.
    if (unreadable) {
      invocation.responder.reject(*unreadable);
    } else if (server_.hooks.invoke) {
      server_.hooks.invoke(std::move(invocation));
    } else {
      invocation.responder.reject(command_not_found(invocation.command));
    }
  }

  // Fills the call's arguments from the body: a JSON object (an empty body
  // stands for none), or a raw payload when the body is sent as bytes.
  // Answers why the body cannot be read, for every command alike.
  static std::optional<std::string> read_arguments(const Request& req, Invocation& invocation) {
    // Returning nullopt means success; a string is the reason for rejecting the call. The prefix
    // test also accepts a content type followed by parameters.
    if (req[http::field::content_type].starts_with("application/octet-stream")) {
      invocation.bytes_payload = true;
      return std::nullopt;
    }
    if (req.body().empty()) return std::nullopt;
    try {
      invocation.args = parse_json_or_throw<Json>(req.body());
    } catch (const std::exception& failure) {
      return "request body is not valid JSON: " + json_failure_reason(failure);
    }
    return std::nullopt;
  }

  void attachment(const Request& req, const std::string& encoded_path) {
    // The cookie is accepted because elements such as images cannot send an Authorization header.
    if (!caller(req, true)) return send_text(req, http::status::unauthorized, "unauthorized");
    if (!server_.hooks.attachment) return send_text(req, http::status::not_found, "");
    HttpAnswer answer = server_.hooks.attachment(encoded_path);
    Response res{static_cast<http::status>(answer.status), req.version()};
    if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
    res.set("X-Content-Type-Options", "nosniff");
    // Opened as a document, an attachment runs no scripts and loads no other resources.
    res.set("Content-Security-Policy", "sandbox; default-src 'none'");
    // set() replaces a field of the same name, so a header from the hook overrides one set above.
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
      // Only a token that matched a window is put in the cookie; the page's later asset requests
      // are then recognised by it.
      if (label) set_cookie = *token;
    }
    // An unknown query token is not final: the bearer token or an earlier cookie can still
    // identify the window.
    if (!label) label = caller(req, true);
    if (!label) return send_text(req, http::status::unauthorized, "unauthorized");

    // Looked up after the token check, so a caller without a token gets 401 whether or not the
    // asset exists.
    const Asset* asset = find_asset(path);
    if (!asset) return send_text(req, http::status::not_found, "not found");
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, asset->content_type);
    res.set("X-Content-Type-Options", "nosniff");
    // The page's address may contain ?token=, which must not travel to other places in a Referer
    // header.
    res.set("Referrer-Policy", "no-referrer");
    if (asset->content_type.starts_with("text/html")) {
      res.set("Content-Security-Policy", server_.content_security_policy());
      res.set(http::field::cache_control, "no-store");
    }
    if (set_cookie) {
      res.set(http::field::set_cookie,
              std::string(kCookieName) + "=" + *set_cookie + "; Path=/; HttpOnly; SameSite=Strict");
    }
    // Assets are stored compressed and go out as they are when the client names gzip; otherwise
    // they are inflated for this request.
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
    // Sets the length fields from the body, so the body must be final by now.
    res.prepare_payload();
    response_ = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec || !self->response_->keep_alive()) {
                          self->close();
                          return;
                        }
                        // Between requests the session can be asked to give way again, until
                        // read() has the next headers.
                        self->become_idle(Server::Impl::Idleness::waiting);
                        self->read();
                      });
  }

  // Shuts down sending only; the socket itself closes when the session is destroyed. The error is
  // ignored, as the peer may already be gone.
  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream stream_;
  // Kept across requests: bytes read past the end of one request are the start of the next.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  // A plain reference, so the server must outlive its sessions.
  Server::Impl& server_;
  Server::Impl::ConnectionSlot slot_;
  // Set while the session is registered as idle; give_way() takes an empty key to mean that it no
  // longer is.
  std::optional<Server::Impl::IdleKey> idle_key_;
  // Scratch space for the drain after a refusal; its contents are never looked at.
  std::array<char, 16 * 1024> discard_;
};

}  // namespace

// The local shared_ptr is gone on return; from then on the pending handler keeps the session
// alive.
void start_http_session(tcp::socket socket, Server::Impl& server) {
  std::make_shared<HttpSession>(std::move(socket), server)->run();
}

}  // namespace vantiro::shell
