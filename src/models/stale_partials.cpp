#include "models/stale_partials.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "models/catalogue.hpp"

namespace vantiro::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPartialSuffix = ".partial";

const auto& log() {
  static const auto logger = logging::logger(logging::target::models);
  return logger;
}

// The names add_custom_model gives its copies: the model's name, a dot,
// random lower-case hexadecimal digits, ".partial".
bool is_custom_partial_name(std::string_view name) {
  if (!name.ends_with(kPartialSuffix)) return false;
  name.remove_suffix(kPartialSuffix.size());
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto hex = name.substr(dot + 1);
  bool all_hex = std::all_of(hex.begin(), hex.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return !hex.empty() && all_hex && is_valid_custom_name(name.substr(0, dot));
}

// Removes the file when it is a regular file last written before `started`.
void remove_if_older(const fs::path& file, fs::file_time_type started) {
  if (!is_plain_file_written_before(file, started)) return;
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) size = 0;
  std::string name = to_valid_utf8(file.filename().string());
  if (!fs::remove(file, ec)) {
    if (ec) log()->warn("cannot remove the partial file {}: {}", name, AppError::io(ec).cause());
    return;
  }
  log()->info("removed a partial file left by an earlier run: {} ({} bytes)", name, size);
}

void remove_stale_downloads(Downloads& downloads, fs::file_time_type started) {
  auto dir = models_dir_path();
  for (const auto& entry : catalogue()) {
    fs::path partial = dir / (std::string(entry.file) + std::string(kPartialSuffix));
    // Held across the look and the removal: a download registers before it
    // creates its partial file, so none can start on this file in between.
    std::lock_guard lock(downloads.mutex);
    if (downloads.cancel_flags.contains(std::string(entry.id))) continue;
    remove_if_older(partial, started);
  }
}

void remove_stale_custom_copies(fs::file_time_type started) {
  std::error_code ec;
  fs::directory_iterator listing(custom_models_dir_path(), ec);
  if (ec) return;  // no custom folder, nothing left in it
  for (const auto& entry : listing) {
    if (is_custom_partial_name(entry.path().filename().string())) {
      remove_if_older(entry.path(), started);
    }
  }
}

}  // namespace

void remove_stale_partials(Downloads& downloads, fs::file_time_type started) {
  try {
    remove_stale_downloads(downloads, started);
    remove_stale_custom_copies(started);
  } catch (const std::exception& error) {
    log()->warn("cannot look for stale partial files: {}", error.what());
  }
}

}  // namespace vantiro::models
