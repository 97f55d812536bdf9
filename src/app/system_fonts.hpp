// The family names of the installed fonts, for the page's choice of the
// editor font.
#pragma once

#include <string>
#include <vector>

#include "lib/json.hpp"

namespace vantiro {

// The command: every family name of the system and per-user fonts, sorted
// without regard to case and without adjacent repeats. Scans the font folders
// afresh at every call; never fails (no fonts answers []).
Json list_system_fonts();

// Sorts the names by their full Unicode lower-case forms, compared as UTF-8
// bytes, keeping the given order among equal forms, then drops each name that
// exactly repeats the one before it. Names that differ in case all stay.
std::vector<std::string> sort_font_families(std::vector<std::string> names);

}  // namespace vantiro
