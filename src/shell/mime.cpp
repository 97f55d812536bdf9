/*
 * Maps a file name to its Content-Type by cutting off the directory, lowercasing what follows the
 * last dot and scanning a fixed table, with "application/octet-stream" as the fallback.
 */
#include "shell/mime.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace vantiro::shell {

std::string_view content_type_for(std::string_view file_name) {
  struct Entry {
    std::string_view extension, type;
  };
  // Static storage and literals keep the returned views valid after the call.
  static constexpr Entry kTable[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  // The directory goes first so that a dot in it is not taken for an extension: "v1.2/readme" has
  // none, while "v1.2/App.min.JS" gives "js".
  auto slash = file_name.find_last_of('/');
  auto base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(base.substr(dot + 1));
  // `std::tolower` is undefined for negative values, hence the unsigned char parameter.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& entry : kTable) {
    if (entry.extension == extension) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace vantiro::shell
