/*
 * Asks the credential store first and the settings table only when the store has no entry, then
 * accepts the value only if it is a string with more than white space. has_ai_key runs the same
 * lookup and turns its exception into false.
 */
#include "ai/key.hpp"

#include "db/settings.hpp"
#include "lib/error.hpp"
#include "lib/text.hpp"
#include "platform/credentials.hpp"

namespace vantiro::ai {
namespace {

// Reads the row directly when get_setting gave nothing. A failed query, a missing row and text
// that is not JSON all count as no key.
std::optional<SortedJson> row_value(db::Connection& conn) {
  try {
    auto text = conn.query_optional<std::string>(
        "SELECT value FROM settings WHERE key = ?1", [](const db::Row& row) { return row.text(0); },
        db::kApiKeySetting);
    if (!text) return std::nullopt;
    auto value = parse_json<SortedJson>(*text);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const AppError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string read_ai_key(db::Db& db) {
  std::optional<SortedJson> value;
  if (auto stored = platform::credential_get(db::kApiKeySetting)) {
    // A blank stored value still ends the search; the table is not consulted.
    value = SortedJson(*stored);
  } else {
    auto conn = db.lock();
    // Moves a key left in the table into the store; when the store cannot
    // take it, the row stays and still counts.
    value = db::get_setting(*conn, db::kApiKeySetting);
    if (!value) value = row_value(*conn);
  }
  if (value && value->is_string()) {
    auto key = trim_unicode(value->get_ref<const std::string&>());
    if (!key.empty()) return std::string(key);
  }
  throw AppError::msg("no Anthropic API key configured — add one in Settings → Cloud AI");
}

bool has_ai_key(db::Db& db) {
  try {
    read_ai_key(db);
    return true;
  } catch (const AppError&) {
    return false;
  }
}

}  // namespace vantiro::ai
