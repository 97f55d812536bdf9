// Automatic note titles: a note the user has not titled is named from its
// text, by the AI service when a key is set and its answer is usable, else by
// the local heuristic.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "lib/json.hpp"
#include "shell/app.hpp"

namespace vantiro::title {

// True for a first line like "**Friday, 7 June 2024**": an English weekday
// name first, and a run of exactly four digits between 1970 and 2999.
bool is_date_heading(std::string_view first_line);

// The text a title is drawn from: the content, or, below a date heading (and
// a rule under it), the lines after them.
std::string title_source(std::string_view content);

// Enough text to name: at least 150 characters or at least 3 non-blank lines.
bool has_substance(std::string_view source);

// The service's title cleaned of quotes and closing punctuation, when it is
// 1 to 4 words, at most 48 characters and one line.
std::optional<std::string> usable_cloud_title(std::string_view reply);

// Renames the note when it is live, not titled by the user, and unchanged
// since it was read; answers null or {title, relocated}.
Json auto_title_note(shell::App& app, db::Db& db, const std::string& note_id);

}  // namespace vantiro::title
