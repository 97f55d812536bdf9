// The page transport: one HTTP server on 127.0.0.1 that serves the embedded
// page, the attachment route, `POST /ipc/NAME` and one WebSocket per page.
// Every request is authenticated by a window's token and checked for a
// loopback Host and a same-origin Origin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "shell/router.hpp"
#include "shell/tokens.hpp"

namespace vantiro::shell {

// An HTTP answer produced outside the server (the attachment route).
struct HttpAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ServerHooks {
  // A call from a page or a script. Runs on the network thread: hand it off.
  std::function<void(Invocation&&)> invoke;
  // GET /attachment/PATH with the percent-encoded PATH; null: no route.
  std::function<HttpAnswer(const std::string& encoded_path)> attachment;
  // A page reports that its window gained or lost the focus.
  std::function<void(const std::string& label, bool focused)> focus;
};

class Server {
 public:
  // Binds 127.0.0.1:port (0 takes a free port). Throws AppError when the port
  // cannot be had.
  Server(uint16_t port, const Tokens& tokens, ServerHooks hooks);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // Starts accepting on a network thread of its own.
  void start();
  void stop();

  // Sends a message to every page, or to the pages of one window.
  void broadcast(const Json& message);
  void send_to_window(const std::string& label, const Json& message);
  // How many pages of that window have their socket open.
  size_t page_count(const std::string& label) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Percent-decodes a URL path or query value; a "%" not followed by two hex
// digits is kept as it is.
std::string percent_decode(std::string_view text);

}  // namespace vantiro::shell
