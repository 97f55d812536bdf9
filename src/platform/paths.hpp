// The per-user folders of the XDG base directory specification.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantiro::platform {

inline constexpr std::string_view kAppIdentifier = "com.morvale.vantiro";

// $XDG_DATA_HOME, else ~/.local/share. Throws AppError::msg("unknown path")
// when neither the variable nor HOME is set.
std::filesystem::path user_data_dir();
// $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path user_state_dir();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path user_config_dir();
// HOME, or "unknown path".
std::filesystem::path home_dir();
// The user's Documents folder: XDG_DOCUMENTS_DIR of
// user_config_dir()/user-dirs.dirs, else ~/Documents.
std::filesystem::path user_documents_dir();

// The application's default data folder: user_data_dir()/com.morvale.vantiro.
std::filesystem::path app_data_dir();
// The log folder, outside the data folder: user_state_dir()/com.morvale.vantiro/logs.
std::filesystem::path app_log_dir();

}  // namespace vantiro::platform
