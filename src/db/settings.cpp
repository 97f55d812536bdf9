#include "db/settings.hpp"

#include "lib/text.hpp"
#include "platform/credentials.hpp"

namespace vantiro::db {
namespace {

constexpr std::string_view kUpsert =
    "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
    "         ON CONFLICT(key) DO UPDATE SET value = excluded.value";

std::optional<std::string> read_row(Connection& conn, std::string_view key) {
  try {
    return conn.query_optional<std::string>(
        "SELECT value FROM settings WHERE key = ?1", [](const Row& row) { return row.text(0); },
        key);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

std::optional<SortedJson> parse(const std::string& text) {
  auto value = parse_json<SortedJson>(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A value counts as a key only when it is a string with non-blank text.
std::optional<std::string> usable_key(const SortedJson& value) {
  if (!value.is_string()) return std::nullopt;
  auto trimmed = trim_unicode(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<SortedJson> read_api_key(Connection& conn) {
  migrate_api_key_row(conn);
  if (auto stored = platform::credential_get(kApiKeySetting)) return SortedJson(*stored);
  return std::nullopt;
}

}  // namespace

void migrate_api_key_row(Connection& conn) {
  auto text = read_row(conn, kApiKeySetting);
  if (!text) return;
  auto value = parse(*text);
  auto key = value ? usable_key(*value) : std::nullopt;
  if (!key) return;
  try {
    // A key the user stored since then wins over the old row.
    if (!platform::credential_get(kApiKeySetting)) platform::credential_set(kApiKeySetting, *key);
    conn.execute("DELETE FROM settings WHERE key = ?1", kApiKeySetting);
  } catch (const AppError&) {
    // The row stays and is tried again at the next read.
  }
}

std::optional<SortedJson> get_setting(Connection& conn, std::string_view key) {
  if (key == kApiKeySetting) return read_api_key(conn);
  auto text = read_row(conn, key);
  if (!text) return std::nullopt;
  return parse(*text);
}

void upsert_setting(Connection& conn, std::string_view key, const SortedJson& value) {
  conn.execute(kUpsert, key, dump_json(value));
}

SortedJson get_settings(Connection& conn) {
  migrate_api_key_row(conn);
  SortedJson result = SortedJson::object();
  conn.query("SELECT key, value FROM settings", [&](const Row& row) {
    std::string key = row.text(0);
    std::string text = row.text(1);
    if (key == kApiKeySetting) return;  // only the credential store speaks for it
    auto value = parse(text);
    result[key] = value ? *value : SortedJson(to_valid_utf8(text));
  });
  if (auto key = platform::credential_get(kApiKeySetting))
    result[std::string(kApiKeySetting)] = *key;
  return result;
}

void set_setting(Connection& conn, std::string_view key, const SortedJson& value) {
  if (key != kApiKeySetting) {
    upsert_setting(conn, key, value);
    return;
  }
  if (auto usable = usable_key(value)) {
    platform::credential_set(kApiKeySetting, *usable);
  } else {
    platform::credential_delete(kApiKeySetting);
  }
  conn.execute("DELETE FROM settings WHERE key = ?1", kApiKeySetting);
}

SortedJson get_settings_command(Db& db) {
  auto conn = db.lock();
  return get_settings(*conn);
}

void set_setting_command(Db& db, std::string_view key, const SortedJson& value) {
  // The folders have commands of their own that check a folder before it is
  // used; a folder stored here unchecked (an empty one, say) would have the
  // next reconciliation take every note for deleted.
  if (key == "notes_dir") {
    throw AppError::msg("notes_dir is not set with set_setting: use set_notes_dir");
  }
  if (key == "data_dir") {
    throw AppError::msg("data_dir is not set with set_setting: use set_data_dir");
  }
  auto conn = db.lock();
  set_setting(*conn, key, value);
}

}  // namespace vantiro::db
