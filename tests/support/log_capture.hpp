// Collects the lines the logging facility writes while it lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/sink.h>

namespace vantiro::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines that contain the text.
  std::vector<std::string> matching(std::string_view text) const;

 private:
  std::shared_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace vantiro::test
