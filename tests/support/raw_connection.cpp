/*
 * Opens one blocking TCP socket to a loopback port and moves bytes through it unframed. The
 * constructor stores the result of connecting instead of throwing, so connected() has to be
 * checked before anything is sent. Both send methods and the reader share fd_, and closed_ changes
 * only inside read_until_closed, so closed_by_peer() says nothing until that has run.
 */
#include "support/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace vantiro::test {

RawConnection::RawConnection(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() {
  ::close(fd_);
}

bool RawConnection::send_all(std::string_view bytes) {
  // The kernel may take only part of the bytes, so the sent prefix is dropped and the rest tried
  // again.
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

size_t RawConnection::push_filler(size_t limit) {
  static const std::string chunk(64 * 1024, 'x');
  size_t pushed = 0;
  while (pushed < limit) {
    ssize_t sent = ::send(fd_, chunk.data(), std::min(chunk.size(), limit - pushed),
                          MSG_NOSIGNAL | MSG_DONTWAIT);
    // With MSG_DONTWAIT a full send buffer gives -1 instead of blocking, which ends the loop like
    // a real error.
    if (sent <= 0) break;
    pushed += static_cast<size_t>(sent);
  }
  return pushed;
}

std::string RawConnection::read_until_closed(std::chrono::milliseconds patience) {
  using Clock = std::chrono::steady_clock;
  std::string received;
  auto deadline = Clock::now() + patience;
  while (Clock::now() < deadline) {
    pollfd waiting{fd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a millisecond left truncates to 0, which would make poll spin, so it waits at
    // least 1.
    if (::poll(&waiting, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
      closed_ = true;
      break;
    }
    received.append(buffer, static_cast<size_t>(got));
  }
  return received;
}

std::string post_head(unsigned short port, const std::string& extra_headers,
                      size_t content_length) {
  return "POST /ipc/set_setting HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(content_length) +
         "\r\n" + extra_headers + "\r\n";
}

}  // namespace vantiro::test
