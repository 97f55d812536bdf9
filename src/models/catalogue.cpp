/*
 * Maps model ids to files, lists the models and changes the active one. Ids from callers or the
 * stored setting go through resolve_model_path(), which rejects unknown and malformed ones before
 * a path is built. The active model is kept only in the settings table, so each query reads it
 * again through active_setting(). Changing or clearing it writes the setting first and then calls
 * unload_model().
 */
#include "models/catalogue.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "db/settings.hpp"
#include "lib/error.hpp"
#include "lib/text.hpp"
#include "platform/data_dir.hpp"
#include "transcribe/transcriber.hpp"

namespace vantiro::models {
namespace fs = std::filesystem;
namespace {

constexpr ModelCatalogEntry kCatalogue[] = {
    {"tiny.en", "Tiny (English) — fastest, lowest accuracy", "ggml-tiny.en.bin", 75},
    {"base.en", "Base (English) — good balance for most PCs", "ggml-base.en.bin", 142},
    {"small.en", "Small (English) — high accuracy, slower", "ggml-small.en.bin", 466},
    {"medium", "Medium (multilingual) — best accuracy, needs a fast CPU", "ggml-medium.bin", 1533},
};

// A folder that already exists is no error for create_directories(), so this can run on each call.
fs::path ensure_dir(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw AppError::io(ec);
  return dir;
}

// Only `text` is lower-cased, so `suffix` must be given in lower case.
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// The connection is held only for the read. A missing setting and a stored JSON null both answer
// none, which is how a cleared choice reads back.
std::optional<std::string> active_setting(db::Db& db) {
  std::optional<SortedJson> value;
  {
    auto conn = db.lock();
    value = db::get_setting(*conn, kActiveModelSetting);
  }
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

Json model_info(std::string_view id, std::string_view label, uint64_t size_mb, bool downloaded,
                bool active) {
  Json row = Json::object();
  row["id"] = std::string(id);
  row["label"] = std::string(label);
  row["size_mb"] = size_mb;
  row["downloaded"] = downloaded;
  row["active"] = active;
  return row;
}

std::vector<Json> custom_rows(const std::optional<std::string>& active) {
  std::error_code ec;
  fs::directory_iterator listing(custom_models_dir(), ec);
  if (ec) throw AppError::io(ec);
  std::vector<Json> rows;
  for (const auto& entry : listing) {
    std::string name = entry.path().filename().string();
    struct stat info {};
    // Entries whose names could not form a valid id are left out, so each id listed here is also
    // accepted by resolve_model_path().
    if (!is_valid_custom_name(name) || ::lstat(entry.path().c_str(), &info) != 0) continue;
    std::string id = std::string(kCustomPrefix) + name;
    // The shift by 20 turns bytes into whole MiB, rounded down: 5,000,000 bytes show as 4. An
    // empty `active` equals no id, so then no row is marked active.
    rows.push_back(model_info(id, kCustomLabel, static_cast<uint64_t>(info.st_size) >> 20, true,
                              active == id));
  }
  // Directory order is unspecified; sorting by id gives the list a fixed order.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["id"].get_ref<const std::string&>() < b["id"].get_ref<const std::string&>();
  });
  return rows;
}

}  // namespace

std::span<const ModelCatalogEntry> catalogue() {
  return kCatalogue;
}

// The pointer leads into the static table, so it stays valid for the whole run.
const ModelCatalogEntry* find_catalogue_entry(std::string_view id) {
  auto found = std::find_if(std::begin(kCatalogue), std::end(kCatalogue),
                            [&](const ModelCatalogEntry& entry) { return entry.id == id; });
  return found == std::end(kCatalogue) ? nullptr : found;
}

fs::path models_dir() {
  return ensure_dir(models_dir_path());
}

fs::path custom_models_dir() {
  return ensure_dir(custom_models_dir_path());
}

fs::path models_dir_path() {
  return resolve_data_dir() / "models";
}

fs::path custom_models_dir_path() {
  return models_dir_path() / "custom";
}

bool is_model_file_name(std::string_view name) {
  return ends_with_ignoring_ascii_case(name, ".bin") ||
         ends_with_ignoring_ascii_case(name, ".gguf");
}

// Both kinds of slash and ".." are refused so that the name stays directly inside the custom
// folder. The ".." test applies anywhere, so "a..bin" fails too, while "my.GGUF" passes. UTF-8 is
// required because the name becomes part of an id in JSON.
bool is_valid_custom_name(std::string_view name) {
  bool has_control = std::any_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  return !name.empty() && !has_control && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         is_valid_utf8(name) && is_model_file_name(name);
}

// "custom:my.gguf" gives models/custom/my.gguf in the data folder and "base.en" gives
// models/ggml-base.en.bin. The folder is created on the way if it is missing.
fs::path resolve_model_path(std::string_view model_id) {
  if (model_id.starts_with(kCustomPrefix)) {
    auto name = model_id.substr(kCustomPrefix.size());
    if (!is_valid_custom_name(name)) {
      throw AppError::msg(fmt::format("invalid custom model id '{}'", model_id));
    }
    return custom_models_dir() / std::string(name);
  }
  if (const auto* entry = find_catalogue_entry(model_id)) {
    return models_dir() / std::string(entry->file);
  }
  throw AppError::msg(fmt::format("unknown model '{}'", model_id));
}

bool model_entry_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> resolve_active_model(shell::App& app) {
  auto db = app.try_state<db::Db>();
  if (!db) return std::nullopt;
  auto id = active_setting(*db);
  if (!id) return std::nullopt;
  try {
    if (!model_entry_exists(resolve_model_path(*id))) return std::nullopt;
  } catch (const AppError&) {
    // A stored id that is no longer known, or a folder that cannot be created, counts as no active
    // model.
    return std::nullopt;
  }
  return id;
}

// Catalogue rows come first in table order, whether downloaded or not, followed by the custom
// files sorted by id.
Json list_models(db::Db& db) {
  auto active = active_setting(db);
  auto dir = models_dir();
  Json rows = Json::array();
  for (const auto& entry : kCatalogue) {
    rows.push_back(model_info(entry.id, entry.label, entry.size_mb,
                              model_entry_exists(dir / std::string(entry.file)),
                              active == entry.id));
  }
  for (auto& row : custom_rows(active)) rows.push_back(std::move(row));
  return rows;
}

void set_active_model(shell::App& app, db::Db& db, const std::optional<std::string>& model_id) {
  // The check comes before the write, so a bad id or a missing file throws and leaves the earlier
  // choice in place. No id skips the check and stores null.
  if (model_id && !model_entry_exists(resolve_model_path(*model_id))) {
    throw AppError::msg(fmt::format("model '{}' is not downloaded yet", *model_id));
  }
  {
    auto conn = db.lock();
    db::upsert_setting(*conn, kActiveModelSetting,
                       model_id ? SortedJson(*model_id) : SortedJson(nullptr));
  }
  transcribe::unload_model(app);
}

// A file that is already gone is no error, and the setting is still cleared if it named this
// model. If unlink fails, the throw leaves the setting as it was.
void delete_model(shell::App& app, db::Db& db, const std::string& model_id) {
  auto path = resolve_model_path(model_id);
  // unlink, not a recursive removal: a folder in the models' place is refused.
  if (model_entry_exists(path) && ::unlink(path.c_str()) != 0) throw AppError::io_errno(errno);
  // An unset active model differs from every id, so this returns early in that case as well.
  if (active_setting(db) != model_id) return;
  auto conn = db.lock();
  db::upsert_setting(*conn, kActiveModelSetting, SortedJson(nullptr));
  transcribe::unload_model(app);
}

}  // namespace vantiro::models
