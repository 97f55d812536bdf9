// Wiki-links: "[[Title]]" or "[[Title|label]]" in a note's Markdown. Each save
// rebuilds the note's rows in `links` from its content; the rows are a
// snapshot of what the titles named at that save.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/notes.hpp"
#include "db/sqlite.hpp"

namespace vantiro::db {

// The distinct target titles of the content's wiki-links, in order of first
// appearance (duplicates compared with ASCII letters folded).
std::vector<std::string> extract_wikilink_targets(std::string_view content);

// Replaces the note's outgoing links with the live notes its content names.
// A note never links to itself; titles that name no live note are skipped.
void rebuild_links(Connection& conn, std::string_view note_id, std::string_view content);

// Live notes that linked to the note at their last save, newest first.
std::vector<NoteSummary> get_backlinks(Connection& conn, std::string_view note_id);

}  // namespace vantiro::db
