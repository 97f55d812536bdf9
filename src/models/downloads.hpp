// The managed state `Downloads`: speech-model downloads in flight, each with
// the flag that cancels it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantiro::models {

struct Downloads {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> cancel_flags;
  // Set once the application is quitting: no download starts after that.
  bool closed = false;
};

}  // namespace vantiro::models
