/*
 * Captures log output by registering a sink with the logging facility for the lifetime of a
 * LogCapture; the sink stores each formatted message as one line, and the queries work on copies
 * of that list.
 */
#include "support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "lib/logging.hpp"

namespace vantiro::test {
namespace {

class LineSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    // This is the base sink's own mutex, which it already holds while calling sink_it_, so reading
    // cannot race with a write and sink_it_ must not lock it again.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    // The formatter may append a line ending, which is stripped below so that stored lines hold
    // text alone.
    formatter_->format(message, formatted);
    std::string line(formatted.data(), formatted.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

}  // namespace

LogCapture::LogCapture() : sink_(std::make_shared<LineSink>()) {
  logging::add_sink(sink_);
}

LogCapture::~LogCapture() {
  logging::remove_sink(sink_);
}

std::vector<std::string> LogCapture::lines() const {
  return std::static_pointer_cast<LineSink>(sink_)->lines();
}

std::vector<std::string> LogCapture::matching(std::string_view text) const {
  std::vector<std::string> found;
  for (auto& line : lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace vantiro::test
