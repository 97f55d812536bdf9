/*
 * Finds the data folder through an override file and writes that file when another folder is
 * chosen. The file stays in the default folder whatever it names, so it can be found without
 * knowing the choice.
 */
#include "platform/data_dir.hpp"

#include <fstream>
#include <sstream>

#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/text.hpp"
#include "platform/paths.hpp"

namespace vantiro {
namespace fs = std::filesystem;

fs::path default_data_dir() {
  try {
    return platform::app_data_dir();
  } catch (const AppError& e) {
    throw AppError::msg("cannot resolve app data dir: " + e.display());
  }
}

fs::path resolve_data_dir() {
  fs::path fallback = default_data_dir();
  std::ifstream in(fallback / kOverrideFile, std::ios::binary);
  if (!in) return fallback;
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  if (!is_valid_utf8(text)) return fallback;
  auto trimmed = trim_unicode(text);
  return trimmed.empty() ? fallback : fs::path(std::string(trimmed));
}

void set_data_dir(const std::string& dir) {
  std::string trimmed(trim_unicode(dir));
  if (holds_nul(trimmed)) {
    throw AppError::msg("cannot use folder " + trimmed + ": " + nul_in_path_error().cause());
  }
  // Empty text skips the checks and is written as it is; resolve_data_dir then reads it as the
  // default folder.
  if (!trimmed.empty()) {
    // A relative folder would resolve against whatever the working directory
    // is at the next start; fix it to the one meant now.
    std::error_code ec;
    fs::path absolute = fs::absolute(trimmed, ec);
    // With the working directory "/home/u", "a/../data" becomes "/home/u/data".
    if (!ec) trimmed = absolute.lexically_normal().string();
    // Creating the folder now refuses an unusable one before the override names it.
    fs::create_directories(trimmed, ec);
    if (ec) throw AppError::msg("cannot use folder " + trimmed + ": " + AppError::io(ec).cause());
  }
  fs::path fallback = default_data_dir();
  std::error_code ec;
  fs::create_directories(fallback, ec);
  if (ec) throw AppError::io(ec);
  write_file_atomically(fallback / kOverrideFile, trimmed);
}

}  // namespace vantiro
