// The speech-model catalogue: the built-in downloadable models, the two model
// folders, how model ids map to files, and which model is active (the
// setting `active_model`).
//
// A model id is a catalogue id ("base.en") or "custom:" followed by the file
// name of a model in the custom folder. Ids become file names, so a custom
// name must be a plain model file name: no separators, no "..", no control
// characters, and ending in ".bin" or ".gguf".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "lib/json.hpp"
#include "shell/app.hpp"

namespace vantiro::models {

struct ModelCatalogEntry {
  std::string_view id;
  std::string_view label;
  std::string_view file;  // in the models folder and on the model hub
  uint64_t size_mb;       // nominal size in MiB
};

inline constexpr std::string_view kCustomPrefix = "custom:";
inline constexpr std::string_view kCustomLabel = "Custom model — added from a local file";
inline constexpr std::string_view kActiveModelSetting = "active_model";

std::span<const ModelCatalogEntry> catalogue();
// The row with exactly this id (case-sensitive), or null.
const ModelCatalogEntry* find_catalogue_entry(std::string_view id);

// "models" in the data folder, and "custom" in it; created when missing.
// Throw AppError.
std::filesystem::path models_dir();
std::filesystem::path custom_models_dir();
// The same folders, neither looked at nor created. Throw AppError.
std::filesystem::path models_dir_path();
std::filesystem::path custom_models_dir_path();

// True when the name, ASCII letters lower-cased, ends with ".bin" or ".gguf".
bool is_model_file_name(std::string_view name);
// True when "custom:" + name is a valid custom id.
bool is_valid_custom_name(std::string_view name);

// The file of a model id. Throws AppError::msg("invalid custom model id '...'")
// or ("unknown model '...'"), or the folders' errors. Does not look at the file.
std::filesystem::path resolve_model_path(std::string_view model_id);

// True when the path's metadata can be read (following links): any kind of
// entry counts.
bool model_entry_exists(const std::filesystem::path& path);

// The active model id when its file is there; none otherwise. Never throws.
std::optional<std::string> resolve_active_model(shell::App& app);

// Commands.
Json list_models(db::Db& db);
void set_active_model(shell::App& app, db::Db& db, const std::optional<std::string>& model_id);
void delete_model(shell::App& app, db::Db& db, const std::string& model_id);

}  // namespace vantiro::models
