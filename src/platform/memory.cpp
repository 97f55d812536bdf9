#include "platform/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace vantiro::platform {
namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

}  // namespace

void reserve_large_text(std::string& text, size_t bytes) {
  text.reserve(bytes);
  // Only whole huge pages inside the buffer can be advised; a smaller
  // buffer keeps ordinary pages.
  auto begin = reinterpret_cast<uintptr_t>(text.data());
  uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  uintptr_t last = (begin + text.capacity()) & ~(kHugePage - 1);
  // Advice only: a kernel without huge pages leaves the buffer as it is.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace vantiro::platform
