#include "platform/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "lib/error.hpp"

namespace vantiro::platform {
namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path.
fs::path xdg_dir(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return home_dir() / fallback_below_home;
}

// The quoted value after `key` on a line of a user-dirs.dirs file, with the
// shell escapes that xdg-user-dirs writes removed.
std::optional<std::string> quoted_value(std::string_view line, std::string_view key) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '"') {
    return std::nullopt;
  }
  std::string value;
  for (size_t i = key.size() + 1; i < line.size(); ++i) {
    if (line[i] == '"') return value;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return std::nullopt;  // no closing quote
}

// XDG_DOCUMENTS_DIR of a user-dirs.dirs file: "$HOME/Documents" or an
// absolute path.
std::optional<fs::path> documents_from_user_dirs(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto value = quoted_value(line, "XDG_DOCUMENTS_DIR=");
    if (!value) continue;
    if (*value == "$HOME") return home_dir();
    if (value->starts_with("$HOME/")) return home_dir() / value->substr(6);
    if (value->starts_with('/')) return fs::path(*value);
  }
  return std::nullopt;
}

}  // namespace

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw AppError::msg("unknown path");
  return home;
}

fs::path user_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}
fs::path user_state_dir() {
  return xdg_dir("XDG_STATE_HOME", ".local/state");
}
fs::path user_config_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

fs::path user_documents_dir() {
  if (auto configured = documents_from_user_dirs(user_config_dir() / "user-dirs.dirs")) {
    return *configured;
  }
  return home_dir() / "Documents";
}

fs::path app_data_dir() {
  return user_data_dir() / kAppIdentifier;
}
fs::path app_log_dir() {
  return user_state_dir() / kAppIdentifier / "logs";
}

}  // namespace vantiro::platform
