// The built page, embedded in the executable at build time, gzip-compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantiro::shell {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-abc123.js", ...
  std::string_view content_type;
  const uint8_t* gzip_data;
  size_t gzip_size;
};

// The asset at that path, or null.
const Asset* find_asset(std::string_view path);

// The asset's bytes, uncompressed.
std::string inflate_asset(const Asset& asset);

}  // namespace vantiro::shell
