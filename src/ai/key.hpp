// The user's key for the AI service, read afresh for every use from the
// credential store (or a settings row left by an older version, which is
// moved into the store on the way).
#pragma once

#include <string>

#include "db/database.hpp"

namespace vantiro::ai {

// The usable key, trimmed; Msg "no Anthropic API key configured — add one in
// Settings → Cloud AI" when there is none. Holds `Db` only for the settings
// read.
std::string read_ai_key(db::Db& db);

// True exactly when read_ai_key succeeds.
bool has_ai_key(db::Db& db);

}  // namespace vantiro::ai
