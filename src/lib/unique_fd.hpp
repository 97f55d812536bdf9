// An owned file descriptor, closed when it goes.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace vantiro {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor held, if any, and holds `replacement`; answers the
  // errno of a failed close, or 0.
  int reset(int replacement = -1) {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = replacement;
    return error;
  }

 private:
  int fd_ = -1;
};

}  // namespace vantiro
