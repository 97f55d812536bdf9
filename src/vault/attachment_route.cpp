#include "vault/attachment_route.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::vault {
namespace fs = std::filesystem;

namespace {

// The path with every link and "." resolved, or none when it does not exist.
std::optional<std::string> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// Paths that could reach outside the notes folder, or mean something else on
// another system, are refused before the file system is asked.
bool is_plain_relative(std::string_view path) {
  return !path.empty() && path.find("..") == std::string_view::npos &&
         path.find(':') == std::string_view::npos && path.find('\0') == std::string_view::npos &&
         !path.starts_with('\\');
}

// The bytes of the regular file at `relative` below the notes folder.
std::optional<std::string> read_below(const fs::path& notes_dir, const std::string& relative) {
  auto root = real_path(notes_dir);
  auto file = real_path(notes_dir / relative);
  if (!root || !file || !file->starts_with(*root + "/")) return std::nullopt;
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  try {
    return read_file_bytes(*file);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

shell::HttpAnswer not_found(const std::string& relative) {
  logging::logger(logging::target::lib)
      ->warn("attachment protocol: not found or rejected: {}", to_valid_utf8(relative));
  return shell::HttpAnswer{404, "", "", {}};
}

}  // namespace

std::string attachment_content_type(std::string_view relative_path) {
  auto dot = relative_path.rfind('.');
  std::string ext(dot == std::string_view::npos ? relative_path : relative_path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

shell::HttpAnswer handle_attachment_request(shell::App& app, const std::string& encoded_path) {
  std::string relative = to_valid_utf8(shell::percent_decode(encoded_path));
  size_t slashes = relative.find_first_not_of('/');
  relative.erase(0, slashes == std::string::npos ? relative.size() : slashes);
  if (!is_plain_relative(relative)) return not_found(relative);
  // Both "/" and "\" separate folders in a note's image source.
  std::string joinable = relative;
  std::replace(joinable.begin(), joinable.end(), '\\', '/');
  try {
    // This runs on the transport's thread, which must never wait for `Db`.
    auto bytes = read_below(remembered_notes_dir(app), joinable);
    if (!bytes) return not_found(relative);
    return shell::HttpAnswer{200,
                             attachment_content_type(relative),
                             std::move(*bytes),
                             {{"Access-Control-Allow-Origin", "*"}}};
  } catch (const std::exception&) {
    return not_found(relative);
  }
}

}  // namespace vantiro::vault
