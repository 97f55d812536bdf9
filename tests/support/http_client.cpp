/*
 * Runs the built executable as a child process and talks to it over loopback, as a page would.
 * RunningApp starts it on port 0 and polls its captured output for the start line, which supplies
 * the port and token for later calls. Those calls open a fresh HTTP connection each time, while
 * PageSocket keeps one WebSocket open. A positive `pid_` means there is a child left to reap; once
 * it has been reaped, the exit code is kept and stopping again just returns it. Output goes to
 * files in the given home, which are read anew for each query.
 */
#include "support/http_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <regex>
#include <stdexcept>
#include <thread>

#include "support/temp_home.hpp"

namespace vantiro::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Blocks until the whole reply is read. Connection errors throw, while an HTTP error status is
// returned like any other.
HttpReply http_request(unsigned short port, const HttpRequest& request) {
  net::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::string_to_verb(request.method), request.target, 11};
  req.set(http::field::host,
          request.host.empty() ? "127.0.0.1:" + std::to_string(port) : request.host);
  // These come after the default Host, and set() replaces, so a test can override it.
  for (const auto& [name, value] : request.headers) req.set(name, value);
  req.body() = request.body;
  // Derives Content-Length from the body, so the body must be set first.
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the parser's default limit to 256 MiB so that large replies can be read.
  parser.body_limit(256 * 1024 * 1024);
  http::read(socket, buffer, parser);
  auto res = parser.release();
  HttpReply reply;
  reply.status = res.result_int();
  for (const auto& field : res) {
    std::string name(field.name_string());
    // Lower-case names let tests look headers up in one spelling. The cast matters because
    // std::tolower is undefined for negative char values.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When a header is repeated, the last value wins.
    reply.headers[name] = std::string(field.value());
  }
  reply.body = res.body();
  return reply;
}

namespace {

// Forks and executes the program with its output sent to the two files, and returns the child's
// pid without waiting for it. Port 0 lets the system pick a free port, so several apps can run
// side by side.
pid_t spawn(const std::string& executable, const std::string& home,
            const std::vector<std::string>& extra_args, const std::string& out_path,
            const std::string& err_path, const RunningApp::Environment& environment = {}) {
  std::vector<std::string> args = {executable, "--headless", "--port", "0"};
  // A DISPLAY given by the test asks for the native windows on it.
  for (const auto& [name, value] : environment) {
    // Index 1 is `--headless`, which leaves the executable, `--port` and `0`.
    if (name == "DISPLAY") args.erase(args.begin() + 1);
  }
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    // HOME alone is not enough: XDG variables inherited from the developer's session would take
    // precedence and point outside the test's home.
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Applied after the defaults, so a test can replace any of them or put back the bus address.
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // execv needs a null-terminated array; the pointers refer to the strings in `args`, which stay
    // alive until the call.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  return pid;
}

// Follows the shell's convention for signals: death by SIGTERM (15) gives 143.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string built_executable() {
  return VANTIRO_EXECUTABLE;
}

// A wrong status is recorded without stopping, and the body is parsed either way. Success is
// status 200; a command's rejection is 422.
Json RunningApp::ok(const std::string& name, const Json& args) {
  HttpReply reply = invoke(name, args);
  EXPECT_EQ(reply.status, 200u) << name << ": " << reply.body;
  return Json::parse(reply.body);
}

std::string RunningApp::rejection(const std::string& name, const Json& args) {
  HttpReply reply = invoke(name, args);
  EXPECT_EQ(reply.status, 422u) << name << ": " << reply.body;
  return Json::parse(reply.body).get<std::string>();
}

RunningApp::RunningApp(const std::string& home, std::vector<std::string> extra_args,
                       const Environment& environment, const std::string& executable) {
  std::string out_path = home + "/vantiro.stdout";
  stderr_path_ = home + "/vantiro.stderr";
  stdout_path_ = out_path;
  // A start line left by an earlier run in the same home must not be read.
  std::remove(out_path.c_str());
  pid_ = spawn(executable.empty() ? built_executable() : executable, home, extra_args, out_path,
               stderr_path_, environment);
  // The closing newline is part of the pattern, so a line that is still being written does not
  // match with a cut-off token.
  static const std::regex kStartLine(
      R"(Vantiro is running at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})\n)");
  // A bound, not a wait: a sanitized start with native windows on a small,
  // loaded machine can take most of a minute.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = read_file(out_path);
    std::smatch match;
    if (std::regex_search(out, match, kStartLine)) {
      start_line_ = match[0].str();
      port_ = static_cast<unsigned short>(std::stoi(match[1].str()));
      token_ = match[2].str();
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its pid may be reused and must not be signalled any more.
      pid_ = -1;
      throw std::runtime_error("vantiro exited before its start line: " + read_file(stderr_path_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("no start line within 120 s");
}

RunningApp::~RunningApp() {
  // A test may have waited for the exit already, in which case nothing is left to stop.
  if (pid_ > 0) stop();
}

HttpReply RunningApp::invoke(const std::string& name, const Json& args) {
  HttpRequest request;
  request.method = "POST";
  request.target = "/ipc/" + name;
  request.headers["Authorization"] = "Bearer " + token_;
  request.headers["Content-Type"] = "application/json";
  request.body = dump_json(args);
  return http_request(port_, request);
}

int RunningApp::stop() {
  if (pid_ <= 0) return exit_code_;
  kill(pid_, SIGTERM);
  return wait_exit(std::chrono::seconds(30));
}

// Polls until the child ends and returns its exit code. At the timeout it is killed and the result
// is 128 + 9 = 137, so a hang shows up as an unexpected code.
int RunningApp::wait_exit(std::chrono::seconds timeout) {
  if (pid_ <= 0) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // Blocks, but only briefly after SIGKILL; without it the child would remain a zombie.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

std::string RunningApp::stderr_text() const {
  return read_file(stderr_path_);
}

std::string RunningApp::stdout_text() const {
  return read_file(stdout_path_);
}

bool RunningApp::wait_for_output(const std::string& text, std::chrono::seconds bound) const {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stdout_text().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits without a time limit, so it suits runs that end by themselves. It uses the same output
// files as RunningApp and overwrites them.
int run_to_exit(const std::string& home, std::string& out, std::string& err,
                std::vector<std::string> extra_args) {
  std::string out_path = home + "/vantiro.stdout", err_path = home + "/vantiro.stderr";
  pid_t pid = spawn(built_executable(), home, extra_args, out_path, err_path);
  int status = 0;
  waitpid(pid, &status, 0);
  out = read_file(out_path);
  err = read_file(err_path);
  return exit_code_of(status);
}

// `ws` is built on `io`, so `io` must be declared first; it is then also destroyed last.
struct PageSocket::Impl {
  net::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
};

PageSocket::PageSocket(unsigned short port, const std::string& token)
    : impl_(std::make_unique<Impl>()) {
  impl_->ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  impl_->ws.handshake("127.0.0.1:" + std::to_string(port), "/ipc?token=" + token);
}

PageSocket::~PageSocket() {
  beast::error_code ec;
  // The error_code overload keeps a connection that is already gone from throwing out of the
  // destructor.
  impl_->ws.close(beast::websocket::close_code::normal, ec);
}

void PageSocket::send(const Json& message) {
  send_text(dump_json(message));
}

void PageSocket::send_text(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text));
}

size_t resident_bytes(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find("VmRSS:");
  if (at == std::string::npos) return 0;
  // Skips the six characters of "VmRSS:"; stoull ignores the blanks and stops at the unit. A
  // figure of 2048 gives 2097152 bytes.
  return std::stoull(status.substr(at + 6)) * 1024;  // the figure is in kB
}

// Waits for one message. A timeout, a read error and text that is not JSON all give a discarded
// value, so callers check the kind before using it.
Json PageSocket::receive(std::chrono::milliseconds timeout) {
  std::optional<Json> received;
  impl_->ws.async_read(impl_->buffer, [&](beast::error_code ec, size_t) {
    if (ec) return;
    received = Json::parse(beast::buffers_to_string(impl_->buffer.data()), nullptr, false);
    // The buffer outlives this call, so without this the next message would be appended to the old
    // one.
    impl_->buffer.consume(impl_->buffer.size());
  });
  // An io_context that ran out of work stays stopped, and run_for would return at once without a
  // restart.
  impl_->io.restart();
  impl_->io.run_for(timeout);
  if (!received) {
    // Abandon the pending read: the socket is closed so the handler ends.
    beast::error_code ec;
    impl_->ws.next_layer().cancel(ec);
    impl_->io.restart();
    // The handler refers to the local `received`, so the cancelled read gets time to finish before
    // this function returns.
    impl_->io.run_for(std::chrono::milliseconds(100));
    return Json(Json::value_t::discarded);
  }
  return *received;
}

}  // namespace vantiro::test
