// The usage-statistics switch as the process sees it.
#pragma once

#include <atomic>

namespace vantiro::analytics {

inline std::atomic<bool>& enabled_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace vantiro::analytics
