#include "shell/assets.hpp"

#include <zlib.h>

#include <map>
#include <stdexcept>

#include "shell/embedded_files.hpp"
#include "shell/mime.hpp"

namespace vantiro::shell {

namespace {

const std::map<std::string_view, Asset>& assets() {
  static const auto table = [] {
    std::map<std::string_view, Asset> built;
    for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
      const auto& file = kEmbeddedFiles[i];
      built.emplace(file.path, Asset{file.path, content_type_for(file.path), file.begin,
                                     static_cast<size_t>(file.end - file.begin)});
    }
    return built;
  }();
  return table;
}

}  // namespace

const Asset* find_asset(std::string_view path) {
  const auto& table = assets();
  auto it = table.find(path);
  return it == table.end() ? nullptr : &it->second;
}

std::string inflate_asset(const Asset& asset) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
    throw std::runtime_error("inflate init failed");
  stream.next_in = const_cast<Bytef*>(asset.gzip_data);
  stream.avail_in = static_cast<uInt>(asset.gzip_size);
  std::string out;
  char chunk[16384];
  int rc;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&stream);
      throw std::runtime_error("embedded asset is damaged");
    }
    out.append(chunk, sizeof chunk - stream.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

}  // namespace vantiro::shell
