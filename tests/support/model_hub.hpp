// A small model hub on 127.0.0.1 for download tests: the checksum endpoint
// (POST /api/models/REPO/paths-info/main) and the file endpoint
// (GET /REPO/resolve/main/FILE), each answering scripted replies: status
// codes, no stated length, slow or stalled transfers, a connection closed
// mid-body, redirects. It records every request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantiro::test {

class ModelHub {
 public:
  static constexpr size_t kNever = std::numeric_limits<size_t>::max();

  struct Reply {
    unsigned status = 200;
    std::string body;
    bool content_length = true;  // false: the body ends when the connection closes
    size_t piece_size = 64 * 1024;
    std::chrono::milliseconds piece_delay{0};
    size_t stall_after = kNever;  // then send nothing more, keeping the connection open
    size_t close_after = kNever;  // then close the connection
    std::string location;         // a Location header (for a redirect status)
  };

  struct Request {
    std::string method;
    std::string target;
    std::string user_agent;
    std::string body;
    std::chrono::steady_clock::time_point at;
  };

  ModelHub();
  ~ModelHub();
  ModelHub(const ModelHub&) = delete;
  ModelHub& operator=(const ModelHub&) = delete;

  // "http://127.0.0.1:PORT"
  std::string base() const;

  // The replies to the file's requests in turn; the last one answers the rest.
  void serve_file(const std::string& repo, const std::string& file, std::vector<Reply> replies);
  // The reply to every checksum request of the repository.
  void serve_checksum(const std::string& repo, Reply reply);

  // A plain 200 with the body.
  static Reply ok(std::string body);
  // A checksum reply naming the file with that SHA-256.
  static Reply checksum_of(const std::string& file, const std::string& sha256);

  std::vector<Request> requests() const;
  // Requests whose target ends with the text.
  std::vector<Request> requests_to(const std::string& target_suffix) const;

 private:
  void accept_loop();
  void serve(int socket);
  // Shared, not copied: a body may be hundreds of megabytes.
  std::shared_ptr<const Reply> reply_for(const Request& request);

  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::map<std::string, std::vector<std::shared_ptr<const Reply>>> files_;  // by target
  std::map<std::string, size_t> served_;                           // target -> replies given
  std::map<std::string, std::shared_ptr<const Reply>> checksums_;  // by target
  std::vector<Request> requests_;
};

// A port on 127.0.0.1 whose listener never accepts and whose queue is full,
// so a connection attempt gets no answer at all.
class UnansweringPort {
 public:
  UnansweringPort();
  ~UnansweringPort();
  unsigned short port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> queued_;
  unsigned short port_ = 0;
};

}  // namespace vantiro::test
