/*
 * Plays a download server on a loopback port. A polling thread accepts connections and gives each
 * its own thread, which reads one request, picks the scripted reply by method and target, and
 * streams the body in pieces, pausing, stalling or closing as told. The mutex guards the reply
 * tables, the request record and the thread list, but is not held while sending, so transfers run
 * side by side. A stop flag ends both the accept loop and unfinished bodies. A second class reuses
 * the listening helper for a port that never accepts.
 */
#include "support/model_hub.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "lib/json.hpp"

namespace vantiro::test {
namespace {

// How often the accept loop and a stalled transfer look at the stop flag.
constexpr auto kTick = std::chrono::milliseconds(5);

// Binds to port 0, so the kernel chooses a free port, which is handed back through the parameter.
// The caller owns the returned descriptor; a failure after its creation closes it before throwing.
int listen_on_loopback(int backlog, unsigned short& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Reads one request: the head, then a body of the stated length.
bool read_request(int socket, ModelHub::Request& request) {
  std::string data;
  char buffer[4096];
  size_t head_end = std::string::npos;
  size_t body_length = 0;
  while (true) {
    if (head_end == std::string::npos) {
      head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = data.substr(0, head_end);
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // Looks names up in the lower-case copy but cuts the value from the original, whose
        // offsets are the same, so the value keeps its case.
        auto field = [&](std::string_view name) -> std::string {
          auto at = lower.find("\r\n" + std::string(name) + ":");
          if (at == std::string::npos) return {};
          // The 3 covers the line break before the name and the colon after it: for "user-agent",
          // 10 letters long, the value starts at offset 13 from the match.
          auto start = at + 3 + name.size();
          // The last header has no line break after it, because the head was cut there; the search
          // then gives npos and substr takes the rest.
          auto end = head.find("\r\n", start);
          std::string value = head.substr(start, end - start);
          value.erase(0, value.find_first_not_of(' '));
          return value;
        };
        auto first_space = head.find(' ');
        request.method = head.substr(0, first_space);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters
        // from offset 4: "/a".
        request.target =
            head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
        request.user_agent = field("user-agent");
        std::string length = field("content-length");
        body_length = length.empty() ? 0 : std::stoul(length);
      }
    }
    // Checked before reading again, since a recv after a complete request would wait for bytes the
    // client does not send.
    if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
      request.body = data.substr(head_end + 4, body_length);
      return true;
    }
    ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<size_t>(got));
  }
}

std::string reason_of(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

ModelHub::ModelHub() {
  // The listener is switched to non-blocking below, so that the accept loop can notice the stop
  // flag when no client comes.
  listener_ = listen_on_loopback(64, port_);
  ::fcntl(listener_, F_SETFL, O_NONBLOCK);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ModelHub::~ModelHub() {
  stopping_ = true;
  // The acceptor ends first, so no thread is added after the list is taken. The list is swapped
  // out and joined without the mutex, because a connection may still need it in reply_for().
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

std::string ModelHub::base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void ModelHub::serve_file(const std::string& repo, const std::string& file,
                          std::vector<Reply> replies) {
  std::vector<std::shared_ptr<const Reply>> shared;
  // Shared replies let several connections stream one large body without copying it, and keep it
  // alive for a running transfer if the script is replaced.
  for (auto& reply : replies) shared.push_back(std::make_shared<const Reply>(std::move(reply)));
  std::lock_guard lock(mutex_);
  files_["/" + repo + "/resolve/main/" + file] = std::move(shared);
}

void ModelHub::serve_checksum(const std::string& repo, Reply reply) {
  std::lock_guard lock(mutex_);
  checksums_["/api/models/" + repo + "/paths-info/main"] =
      std::make_shared<const Reply>(std::move(reply));
}

ModelHub::Reply ModelHub::ok(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

ModelHub::Reply ModelHub::checksum_of(const std::string& file, const std::string& sha256) {
  // The hash travels in the "oid" field; the stated size is 1 whatever the file's real length.
  Json info = Json::array(
      {Json{{"path", file}, {"type", "file"}, {"lfs", Json{{"oid", sha256}, {"size", 1}}}}});
  return ok(dump_json(info));
}

std::vector<ModelHub::Request> ModelHub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ModelHub::Request> ModelHub::requests_to(const std::string& target_suffix) const {
  std::vector<Request> matching;
  for (auto& request : requests()) {
    if (request.target.ends_with(target_suffix)) matching.push_back(request);
  }
  return matching;
}

void ModelHub::accept_loop() {
  while (!stopping_) {
    // On Linux the accepted socket does not inherit the listener's non-blocking mode, so its reads
    // and sends block normally.
    int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      std::this_thread::sleep_for(kTick);
      continue;
    }
    std::lock_guard lock(mutex_);
    // The thread owns the socket and closes it however serve() returns; for a body without a
    // stated length, that close marks its end.
    connections_.emplace_back([this, socket] {
      serve(socket);
      ::close(socket);
    });
  }
}

std::shared_ptr<const ModelHub::Reply> ModelHub::reply_for(const Request& request) {
  std::lock_guard lock(mutex_);
  // Recorded before the lookup, so requests answered with 404 are listed too.
  requests_.push_back(request);
  if (auto found = checksums_.find(request.target);
      request.method == "POST" && found != checksums_.end()) {
    return found->second;
  }
  auto found = files_.find(request.target);
  // An empty reply list counts as missing, which also keeps the size() - 1 below from wrapping
  // around.
  if (request.method != "GET" || found == files_.end() || found->second.empty()) {
    auto missing = std::make_shared<Reply>(ok("not found"));
    missing->status = 404;
    return missing;
  }
  // With two replies, the first three requests get indexes 0, 1 and 1: the count goes on rising,
  // but the index stops at the last reply.
  size_t turn = std::min(served_[request.target]++, found->second.size() - 1);
  return found->second[turn];
}

void ModelHub::serve(int socket) {
  Request request;
  // A connection that ends before its request is complete gets no reply and is not recorded.
  if (!read_request(socket, request)) return;
  request.at = std::chrono::steady_clock::now();
  auto shared = reply_for(request);
  const Reply& reply = *shared;

  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
  if (reply.content_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!send_all(socket, head)) return;

  size_t sent = 0;
  while (sent < reply.body.size() && !stopping_) {
    // Tested before the stall, so closing wins when both limits are reached at once.
    if (sent >= reply.close_after) return;
    if (sent >= reply.stall_after) {
      std::this_thread::sleep_for(kTick);
      continue;
    }
    // Pieces end exactly at the nearest limit: a body of 100 with pieces of 40 and close_after 50
    // goes out as 40, then 10, and then the connection closes.
    size_t limit = std::min({reply.body.size(), reply.stall_after, reply.close_after});
    size_t piece = std::min(reply.piece_size, limit - sent);
    if (!send_all(socket, std::string_view(reply.body).substr(sent, piece))) return;
    sent += piece;
    if (reply.piece_delay.count() > 0) std::this_thread::sleep_for(reply.piece_delay);
  }
}

UnansweringPort::UnansweringPort() {
  listener_ = listen_on_loopback(0, port_);
  // Fill the accept queue; the kernel then drops further connection attempts.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so connect returns at once even for an attempt that the full queue leaves
    // unanswered.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Kept open until destruction, so that these attempts go on holding the queue.
    queued_.push_back(client);
  }
  // Gives the kernel time to settle the queued attempts before a test tries to connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

UnansweringPort::~UnansweringPort() {
  for (int client : queued_) ::close(client);
  ::close(listener_);
}

}  // namespace vantiro::test
