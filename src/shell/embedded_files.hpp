// The table of embedded page files that the build generates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantiro::shell {

struct EmbeddedFile {
  std::string_view path;
  const std::uint8_t* begin;
  const std::uint8_t* end;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace vantiro::shell
