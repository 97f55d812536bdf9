#include "vault/notes_dir.hpp"

#include <stdexcept>

#include "db/settings.hpp"
#include "lib/error.hpp"
#include "lib/text.hpp"
#include "platform/paths.hpp"

namespace vantiro::vault {
namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::optional<std::string> configured_notes_dir(db::Connection& conn) {
  auto value = db::get_setting(conn, "notes_dir");
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> NotesDirSetting::get() const {
  std::lock_guard lock(mutex_);
  return configured_;
}

void NotesDirSetting::set(std::optional<std::string> configured) {
  std::lock_guard lock(mutex_);
  configured_ = std::move(configured);
}

void refresh_notes_dir_setting(shell::App& app) {
  auto setting = app.try_state<NotesDirSetting>();
  if (!setting) return;
  std::optional<std::string> configured;
  {
    auto conn = require_db(app).lock();
    configured = configured_notes_dir(*conn);
  }
  setting->set(std::move(configured));
}

fs::path remembered_notes_dir(shell::App& app) {
  auto setting = app.try_state<NotesDirSetting>();
  if (!setting) throw std::logic_error("the notes folder setting is not managed");
  return default_notes_dir(setting->get());
}

fs::path default_notes_dir(const std::optional<std::string>& configured) {
  if (configured && !trim_unicode(*configured).empty()) return fs::path(*configured);
  fs::path documents;
  try {
    documents = platform::user_documents_dir();
  } catch (const AppError& error) {
    throw AppError::msg("cannot resolve the Documents folder: " + error.display());
  }
  if (entry_exists(documents / "Vantiro")) return documents / "Vantiro";
  if (entry_exists(documents / "Tarnwick")) return documents / "Tarnwick";
  return documents / "Vantiro";
}

fs::path resolve_notes_dir(db::Connection& conn) {
  return default_notes_dir(configured_notes_dir(conn));
}

fs::path app_notes_dir(shell::App& app) {
  std::optional<std::string> configured;
  {
    auto conn = require_db(app).lock();
    configured = configured_notes_dir(*conn);
  }
  return default_notes_dir(configured);
}

db::Db& require_db(shell::App& app) {
  auto db = app.try_state<db::Db>();
  if (!db) throw std::logic_error("the database state is not managed");
  return *db;
}

}  // namespace vantiro::vault
