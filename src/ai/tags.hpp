// Tag suggestions: the "suggest_tags" action's answer turned into clean tag
// names and attached to the note at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "shell/app.hpp"

namespace vantiro::ai {

inline constexpr size_t kMaxSuggestedTags = 8;
inline constexpr size_t kMaxTagBytes = 40;

// The usable names of a comma-separated answer, at most eight, in order: each
// piece trimmed, its leading '#' removed, lower-cased, kept when 1 to 40
// bytes long. Repeats are kept.
std::vector<std::string> parse_suggested_tags(std::string_view answer);

// Asks the service, then attaches every name (creating missing tags, reusing
// one that differs only in letter case) and answers the names. The tags are
// attached only when the note has not been saved since it was sent.
std::vector<std::string> suggest_and_set_tags(shell::App& app, db::Db& db,
                                              const std::string& note_id);

}  // namespace vantiro::ai
