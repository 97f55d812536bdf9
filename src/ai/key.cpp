#include "ai/key.hpp"

#include "db/settings.hpp"
#include "lib/error.hpp"
#include "lib/text.hpp"
#include "platform/credentials.hpp"

namespace vantiro::ai {

std::string read_ai_key(db::Db& db) {
  std::optional<SortedJson> value;
  if (auto stored = platform::credential_get(db::kApiKeySetting)) {
    value = SortedJson(*stored);
  } else {
    auto conn = db.lock();
    value = db::get_setting(*conn, db::kApiKeySetting);  // moves an old row into the store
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
