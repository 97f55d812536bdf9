#include "platform/paths.hpp"

#include <cstdlib>

#include "lib/error.hpp"

namespace vantiro::platform {
namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path.
fs::path xdg_dir(const char* variable, const char* fallback_below_home) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  return home_dir() / fallback_below_home;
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

fs::path app_data_dir() {
  return user_data_dir() / kAppIdentifier;
}
fs::path app_log_dir() {
  return user_state_dir() / kAppIdentifier / "logs";
}

}  // namespace vantiro::platform
