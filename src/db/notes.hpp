// Note records and the store functions that read and write note rows. The
// caller holds `Db` and passes its connection; nothing here takes the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "lib/json.hpp"

namespace vantiro::db {

struct Note {
  std::string id;
  std::string title;
  std::string content;
  std::optional<std::string> folder_id;
  bool pinned = false;
  bool user_titled = false;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
};

// One row of a note list; `preview` is the first 160 characters of the
// content, cut by the database.
struct NoteSummary {
  std::string id;
  std::string title;
  std::optional<std::string> folder_id;
  bool pinned = false;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<int64_t> deleted_at;
  std::string preview;
};

Json to_json(const Note& note);
Json to_json(const NoteSummary& summary);
// Lists can be long: their texts are moved into the JSON, not copied.
Json to_json(NoteSummary&& summary);
Json to_json(std::vector<NoteSummary>&& summaries);

// The select list of every summary query. The list index of the schema holds
// the same preview expression, so lists never read note contents.
inline constexpr std::string_view kSummaryColumns =
    "id, title, folder_id, pinned, created_at, updated_at, deleted_at, substr(content, 1, 160)";

NoteSummary read_note_summary_row(const Row& row);

// A summary of each row that `visit` hands to the visitor it is given: the
// rows of a query whose select list is kSummaryColumns.
template <class Visit>
std::vector<NoteSummary> read_note_summaries(Visit&& visit) {
  std::vector<NoteSummary> summaries;
  visit([&](const Row& row) { summaries.push_back(read_note_summary_row(row)); });
  return summaries;
}

// The note, live or trashed; Msg "note {id} not found" when there is none.
Note get_note_row(Connection& conn, std::string_view id);

// Live notes ("deleted_at IS NULL"), or the notes trashed on their own, pinned
// first, then by "title", "created" or (any other key) the last update.
std::vector<NoteSummary> query_note_summaries(Connection& conn, std::string_view sort,
                                              bool trashed);

// The longest search text, in characters. Matching a longer one against
// every note would hold the database for many seconds and find nothing.
inline constexpr size_t kMaxSearchChars = 1000;

// Throws Msg for a search text longer than kMaxSearchChars.
void check_search_query(std::string_view query);

// Live notes whose title or content contains the query (LIKE, with "\", "%"
// and "_" matching themselves), at most 200; a blank query lists every live
// note. A query past kMaxSearchChars is refused.
std::vector<NoteSummary> search_notes(Connection& conn, std::string_view query);

// The same lists as the page reads them: the text of
// dump_json(to_json(summaries)), written straight from the rows.
JsonText note_summaries_json(Connection& conn, std::string_view sort, bool trashed);
JsonText search_notes_json(Connection& conn, std::string_view query);

// Live notes as (id, title), most recently updated first.
std::vector<std::pair<std::string, std::string>> list_note_titles(Connection& conn);

// Inserts a live note with a new id; `user_titled` is set when the title has a
// non-blank character and is not exactly "Untitled". Writes no mirror file.
Note insert_note(Connection& conn, std::string_view title, std::string_view content,
                 const std::optional<std::string>& folder_id);

struct NewNote {
  std::string_view title;
  std::string_view content;
  std::optional<std::string> folder_id;
};

// Inserts each note as `insert_note` does, many in one statement: the search
// index writes what it holds in memory at every statement that changes
// notes, so one statement per note would write it once per note.
std::vector<Note> insert_notes(Connection& conn, const std::vector<NewNote>& notes);

// Replaces title and content and sets `updated_at` to now, which it returns;
// Msg "note {id} not found" when no row has the id. Links, mirror and
// attachments are left alone.
int64_t update_note_row(Connection& conn, std::string_view id, std::string_view title,
                        std::string_view content);

// The most recently updated live note whose title equals `title` under NOCASE.
std::optional<std::string> find_note_id_by_title(Connection& conn, std::string_view title);

void set_note_pinned(Connection& conn, std::string_view id, bool pinned);
void set_note_user_titled(Connection& conn, std::string_view id, bool user_titled);
void set_note_folder(Connection& conn, std::string_view id,
                     const std::optional<std::string>& folder_id);

}  // namespace vantiro::db
