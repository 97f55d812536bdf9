// The settings table: one row per key, each value compact JSON text. The AI
// service key is the exception: it lives in the per-user credential store, and
// the readers and writers here route that one key there.
#pragma once

#include <optional>
#include <string_view>

#include "db/database.hpp"
#include "lib/json.hpp"

namespace vantiro::db {

inline constexpr std::string_view kApiKeySetting = "anthropic_api_key";

// The parsed value of a key; none when the row is missing, the query fails or
// the text is not one JSON value. Never throws. The caller holds `Db`.
std::optional<SortedJson> get_setting(Connection& conn, std::string_view key);

// Stores the value's compact JSON text under the key (insert or replace).
void upsert_setting(Connection& conn, std::string_view key, const SortedJson& value);

// Every setting, values parsed (text that does not parse is given as a string).
SortedJson get_settings(Connection& conn);

// Stores one setting. The AI service key goes to the credential store: a
// string with non-blank trimmed text is stored trimmed, anything else removes
// it, and a row of that key in the table is deleted.
void set_setting(Connection& conn, std::string_view key, const SortedJson& value);

// Moves a usable AI key left in the table by an older version into the
// credential store and deletes the row. Failures leave the row in place.
void migrate_api_key_row(Connection& conn);

// Commands: they take `Db` themselves. `set_setting` refuses the keys
// `notes_dir` and `data_dir`, whose own commands check the folder.
SortedJson get_settings_command(Db& db);
void set_setting_command(Db& db, std::string_view key, const SortedJson& value);

}  // namespace vantiro::db
