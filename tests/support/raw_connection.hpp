// A plain TCP connection to the app that sends exactly the bytes it is
// given: for requests no well-behaved client would send, or not finish.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vantiro::test {

class RawConnection {
 public:
  explicit RawConnection(unsigned short port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // Blocks until every byte is sent; false when the peer refused them.
  bool send_all(std::string_view bytes);

  // Sends filler bytes for as long as the peer takes them without making us
  // wait, up to `limit` bytes; answers how many went out.
  size_t push_filler(size_t limit);

  // What the peer sends until it closes the connection or `patience` ends.
  std::string read_until_closed(std::chrono::milliseconds patience);

  bool closed_by_peer() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// The head of `POST /ipc/set_setting` with a JSON body of `content_length`
// bytes still to come, and the extra header lines given.
std::string post_head(unsigned short port, const std::string& extra_headers, size_t content_length);

}  // namespace vantiro::test
