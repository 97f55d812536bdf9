#include <boost/asio/post.hpp>

#include <algorithm>

#include "platform/memory.hpp"
#include "shell/transport.hpp"

namespace vantiro::shell {

namespace {

// The browser passes every frame from its network process to the page's
// process; a 20 MB answer in the default 4 KB frames made 5,000 hand-overs.
constexpr size_t kFrameBytes = 256 * 1024;

// A list answer this long is preceded by its first rows, so the page can show
// a screenful while the browser still takes in and decodes the rest.
constexpr size_t kFirstRowsFrom = 1024 * 1024;
constexpr size_t kFirstRows = 200;

}  // namespace

size_t first_elements_length(std::string_view list, size_t count) {
  if (list.empty() || list[0] != '[') return 0;
  size_t depth = 0, elements = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return 0;
    } else if (c == ',' && depth == 1 && ++elements == count) {
      return i;
    }
  }
  return 0;
}

void WebSocketSession::accept(Request req) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.write_buffer_bytes(kFrameBytes);
  ws_.read_message_max(kBodyLimit);
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->server_.add_socket(self);
    self->read();
  });
}

void WebSocketSession::send(std::shared_ptr<const std::string> text, bool droppable) {
  net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text), droppable] {
    self->enqueue({text, droppable});
  });
}

void WebSocketSession::enqueue(Outgoing message) {
  if (closed_) return;
  if (message.droppable && queued_bytes_ >= kDropLogRecordsAbove) return;
  // What waits before the message decides whether the page is behind: one
  // answer longer than the bound (a long recording's bytes) still reaches a
  // page that keeps up.
  size_t waiting_before = queued_bytes_;
  queued_bytes_ += cost(message);
  queue_.push_back(std::move(message));
  if (queued_bytes_ > kDropLogRecordsAbove) drop_log_records();
  if (waiting_before > kCloseSocketAbove) return close_socket();
  if (queue_.size() == 1) write_next();
}

void WebSocketSession::drop_log_records() {
  if (queue_.size() < 2) return;
  // The first message may be being written: it stays.
  auto dropped = std::remove_if(queue_.begin() + 1, queue_.end(), [this](const Outgoing& m) {
    if (!m.droppable) return false;
    queued_bytes_ -= cost(m);
    return true;
  });
  queue_.erase(dropped, queue_.end());
}

void WebSocketSession::close_socket() {
  if (closed_) return;
  closed_ = true;
  server_.remove_socket(this);
  if (queue_.size() > 1) queue_.erase(queue_.begin() + 1, queue_.end());
  queued_bytes_ = queue_.empty() ? 0 : cost(queue_.front());
  // Ends the pending read and write, whose handlers then let the session go.
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(ws_).socket().close(ec);
}

void WebSocketSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) return self->close_socket();
    std::string text = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    self->handle(text);
    self->read();
  });
}

void WebSocketSession::handle(const std::string& text) {
  Json message;
  try {
    message = parse_json_or_throw<Json>(text);
  } catch (const std::exception& failure) {
    // The page waits for the answer to every id it sent: a message that
    // cannot be read is still answered when its id can be.
    auto id = leading_scalar_member(text, "id");
    if (id) {
      responder_for(dump_json(*id))
          .reject("message is not valid JSON: " + json_failure_reason(failure));
    }
    return;
  }
  if (!message.is_object()) return;
  if (message.contains("focus") && message["focus"].is_boolean()) {
    if (server_.hooks.focus) server_.hooks.focus(label_, message["focus"].get<bool>());
    return;
  }
  bool names_command = message.contains("cmd") && message["cmd"].is_string();
  if (!names_command) {
    if (message.contains("id")) {
      responder_for(dump_json(message["id"])).reject("message names no command");
    }
    return;
  }
  Invocation invocation;
  invocation.command = message["cmd"].get<std::string>();
  if (message.contains("args")) invocation.args = std::move(message["args"]);
  invocation.window_label = label_;
  invocation.responder = responder_for(message.contains("id") ? dump_json(message["id"]) : "null");
  if (server_.hooks.invoke) server_.hooks.invoke(std::move(invocation));
}

Responder WebSocketSession::responder_for(std::string id) {
  std::weak_ptr<WebSocketSession> weak = shared_from_this();
  return Responder([weak, id = std::move(id)](bool ok, std::string body) {
    auto self = weak.lock();
    if (!self) return;  // the page went away; the work is done all the same
    if (size_t cut =
            ok && body.size() >= kFirstRowsFrom ? first_elements_length(body, kFirstRows) : 0) {
      auto part = std::make_shared<std::string>("{\"id\":" + id + ",\"part\":");
      part->append(body, 0, cut);
      *part += "]}";
      self->send(std::move(part));
    }
    // Answers can be long lists: the body is copied once, into a reply sized
    // for it.
    auto reply = std::make_shared<std::string>();
    platform::reserve_large_text(*reply, id.size() + body.size() + 16);
    *reply += "{\"id\":";
    *reply += id;
    *reply += ok ? ",\"ok\":" : ",\"err\":";
    *reply += body;
    *reply += '}';
    self->send(std::move(reply));
  });
}

void WebSocketSession::write_next() {
  ws_.text(true);
  ws_.async_write(net::buffer(*queue_.front().text),
                  [self = shared_from_this()](beast::error_code ec, size_t) {
                    if (ec) {
                      self->queue_.clear();
                      self->queued_bytes_ = 0;
                      self->close_socket();
                      return;
                    }
                    self->queued_bytes_ -= cost(self->queue_.front());
                    self->queue_.pop_front();
                    if (!self->queue_.empty()) self->write_next();
                  });
}

}  // namespace vantiro::shell
