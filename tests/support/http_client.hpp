// Drives a real `vantiro --headless` process for tests: starts it with a
// temporary home on a free port, reads its start line, and speaks HTTP and
// WebSocket to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"

namespace vantiro::test {

struct HttpReply {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::map<std::string, std::string> headers;
  std::string body;
  std::string host;  // empty: 127.0.0.1:PORT
};

HttpReply http_request(unsigned short port, const HttpRequest& request);

// The executable this build made.
std::string built_executable();

class RunningApp {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts the executable (the one this build made unless another is named)
  // with HOME and XDG folders below `home`, and the extra environment
  // variables. It runs headless unless they name a DISPLAY.
  explicit RunningApp(const std::string& home, std::vector<std::string> extra_args = {},
                      const Environment& environment = {}, const std::string& executable = {});
  ~RunningApp();

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }
  const std::string& start_line() const { return start_line_; }

  // POST /ipc/NAME with the main window's token.
  HttpReply invoke(const std::string& name, const Json& args = Json::object());
  // The result of a call expected to succeed, and the text of one expected to
  // be refused; a reply of the other kind fails the test, naming the command.
  Json ok(const std::string& name, const Json& args = Json::object());
  std::string rejection(const std::string& name, const Json& args = Json::object());
  // Sends SIGTERM and answers the exit code.
  int stop();
  // Waits for the process to end by itself; answers its exit code.
  int wait_exit(std::chrono::seconds timeout);
  std::string stderr_text() const;
  // What it printed: the start line, then its log.
  std::string stdout_text() const;
  // Waits, within a bound, until what it printed holds the text.
  bool wait_for_output(const std::string& text,
                       std::chrono::seconds bound = std::chrono::seconds(60)) const;

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::string token_;
  std::string start_line_;
  std::string stderr_path_;
  std::string stdout_path_;
  int exit_code_ = -1;
};

// Runs the executable to its end (for start-up failures); answers the exit
// code and fills what it printed.
int run_to_exit(const std::string& home, std::string& out, std::string& err,
                std::vector<std::string> extra_args = {});

// The resident memory of a process, in bytes (VmRSS); 0 when it is gone.
size_t resident_bytes(pid_t pid);

// A WebSocket client bound to one window's token.
class PageSocket {
 public:
  PageSocket(unsigned short port, const std::string& token);
  ~PageSocket();
  void send(const Json& message);
  void send_text(const std::string& text);
  // The next message, or a discarded value after the timeout.
  Json receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantiro::test
