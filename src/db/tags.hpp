// Tags: names shared by the notes that carry them, compared under NOCASE. A
// tag row keeps the case of the name that created it and is never deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace vantiro::db {

// Column 0 of every row of the query, as texts.
template <class... Params>
std::vector<std::string> collect_text_column(Connection& conn, std::string_view sql,
                                             const Params&... params) {
  std::vector<std::string> texts;
  conn.query(
      sql, [&](const Row& row) { texts.push_back(row.text(0)); }, params...);
  return texts;
}

// Gives the note the tag of that name, creating the tag when no name matches
// under NOCASE. The name is used as given.
void attach_tag(Connection& conn, std::string_view note_id, std::string_view name);

// The note's tag names, ordered under NOCASE.
std::vector<std::string> get_note_tags(Connection& conn, std::string_view note_id);

// Replaces the note's tags in one transaction. Each entry is trimmed and loses
// its leading '#' signs; empty entries are skipped.
void set_note_tags(Connection& conn, std::string_view note_id,
                   const std::vector<std::string>& tags);

}  // namespace vantiro::db
