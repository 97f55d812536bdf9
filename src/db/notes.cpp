#include "db/notes.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "lib/error.hpp"
#include "lib/ids.hpp"
#include "lib/text.hpp"
#include "lib/unicode.hpp"
#include "platform/memory.hpp"

namespace vantiro::db {
namespace {

constexpr std::string_view kNoteColumns =
    "SELECT id, title, content, folder_id, pinned, user_titled, created_at, updated_at, "
    "deleted_at\n         FROM notes WHERE id = ?1";

Note read_note_row(const Row& row) {
  Note note;
  note.id = row.text(0);
  note.title = row.text(1);
  note.content = row.text(2);
  note.folder_id = row.optional_text(3);
  note.pinned = row.boolean(4);
  note.user_titled = row.boolean(5);
  note.created_at = row.int64(6);
  note.updated_at = row.int64(7);
  note.deleted_at = row.optional_int64(8);
  return note;
}

std::string_view order_for(std::string_view sort) {
  if (sort == "title") return "pinned DESC, title COLLATE NOCASE ASC";
  if (sort == "created") return "pinned DESC, created_at DESC";
  return "pinned DESC, updated_at DESC";
}

// Escapes the LIKE wildcards and the escape character itself; the backslash
// goes first so the ones added later are not doubled again.
std::string escape_like(std::string_view query) {
  std::string escaped;
  escaped.reserve(query.size() + 8);
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The trigram index finds text of three characters or more; a shorter query
// has no trigram to look up.
bool has_trigram(std::string_view query) {
  size_t characters = 0;
  for (char c : query) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++characters == 3) return true;
  }
  return false;
}

// The query as one FTS5 phrase: the text between double quotes, its own
// quotes doubled. The trigram tokenizer turns a phrase into every run of three
// characters, so a note matches when it holds the text in any letter case.
std::string search_phrase(std::string_view query) {
  std::string phrase = "\"";
  for (char c : query) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

// True when the index holds the text in many notes. Then the plain scan in
// list order is the faster of the two: it meets its 200 matches early, while
// the index would hand over every note holding the text. Both answer alike.
bool is_common(Connection& conn, const std::string& phrase) {
  constexpr int64_t kCommon = 2000;
  return conn.query_one<int64_t>(
             "SELECT count(*) FROM (SELECT rowid FROM notes_search WHERE notes_search MATCH ?1 "
             "LIMIT ?2)",
             [](const Row& row) { return row.int64(0); }, phrase, kCommon) >= kCommon;
}

}  // namespace

Json to_json(const Note& note) {
  Json json = Json::object();
  json["id"] = note.id;
  json["title"] = note.title;
  json["content"] = note.content;
  json["folder_id"] = optional_json(note.folder_id);
  json["pinned"] = note.pinned;
  json["user_titled"] = note.user_titled;
  json["created_at"] = note.created_at;
  json["updated_at"] = note.updated_at;
  json["deleted_at"] = optional_json(note.deleted_at);
  return json;
}

Json to_json(const NoteSummary& summary) {
  return to_json(NoteSummary(summary));
}

Json to_json(NoteSummary&& summary) {
  Json json = Json::object();
  json.get_ref<Json::object_t&>().reserve(8);
  json["id"] = std::move(summary.id);
  json["title"] = std::move(summary.title);
  json["folder_id"] = optional_json(summary.folder_id);
  json["pinned"] = summary.pinned;
  json["created_at"] = summary.created_at;
  json["updated_at"] = summary.updated_at;
  json["deleted_at"] = optional_json(summary.deleted_at);
  json["preview"] = std::move(summary.preview);
  return json;
}

Json to_json(std::vector<NoteSummary>&& summaries) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(summaries.size());
  for (auto& summary : summaries) list.push_back(to_json(std::move(summary)));
  return list;
}

NoteSummary read_note_summary_row(const Row& row) {
  NoteSummary summary;
  summary.id = row.text(0);
  summary.title = row.text(1);
  summary.folder_id = row.optional_text(2);
  summary.pinned = row.boolean(3);
  summary.created_at = row.int64(4);
  summary.updated_at = row.int64(5);
  summary.deleted_at = row.optional_int64(6);
  summary.preview = row.text(7);
  return summary;
}

Note get_note_row(Connection& conn, std::string_view id) {
  auto note = conn.query_optional<Note>(kNoteColumns, read_note_row, id);
  if (!note) throw AppError::msg("note " + std::string(id) + " not found");
  return std::move(*note);
}

namespace {

using RowVisitor = std::function<void(const Row&)>;

// The LIMIT of a search that is not blank.
constexpr size_t kSearchLimit = 200;

std::string_view list_filter(bool trashed) {
  return trashed ? "deleted_at IS NOT NULL AND deleted_via IS NULL" : "deleted_at IS NULL";
}

void visit_note_list(Connection& conn, std::string_view sort, bool trashed,
                     const RowVisitor& on_row) {
  std::string_view filter = list_filter(trashed);
  std::string sql = "SELECT " + std::string(kSummaryColumns) + " FROM notes WHERE " +
                    std::string(filter) + " ORDER BY " + std::string(order_for(sort));
  conn.query(sql, on_row);
}

void visit_search_results(Connection& conn, std::string_view query, const RowVisitor& on_row) {
  if (trim_unicode(query).empty()) return visit_note_list(conn, "modified", false, on_row);
  std::string pattern(1, '%');
  pattern += escape_like(query);
  pattern += '%';
  // Notes of the same time come by id, as the list index holds them, so the
  // indexed search and the scan give one order.
  std::string_view like =
      " AND deleted_at IS NULL AND (title LIKE ?1 ESCAPE '\\' OR content LIKE ?1 ESCAPE '\\')\n"
      "         ORDER BY pinned DESC, updated_at DESC, id DESC LIMIT 200";
  std::string phrase = search_phrase(query);
  if (!has_trigram(query) || is_common(conn, phrase)) {
    return conn.query(
        "SELECT " + std::string(kSummaryColumns) + " FROM notes WHERE 1" + std::string(like),
        on_row, pattern);
  }
  // The index narrows the notes down to those holding the text in some
  // letter case; the LIKE test then decides exactly as without the index.
  // Those few notes are looked up by rowid and sorted: through the list
  // index, every note would be tested against them.
  conn.query(
      "SELECT " + std::string(kSummaryColumns) +
          " FROM notes NOT INDEXED\n         WHERE rowid IN (SELECT rowid FROM notes_search WHERE "
          "notes_search MATCH ?2)" +
          std::string(like),
      on_row, pattern, phrase);
}

void append_optional_text(std::string& out, const Row& row, int column) {
  if (row.is_null(column)) {
    out += "null";
  } else {
    append_json_string(out, row.text_view(column));
  }
}

// One row as `to_json` writes a summary: the same members in the same order.
void append_summary(std::string& out, const Row& row) {
  out += "{\"id\":";
  append_json_string(out, row.text_view(0));
  out += ",\"title\":";
  append_json_string(out, row.text_view(1));
  out += ",\"folder_id\":";
  append_optional_text(out, row, 2);
  out += row.boolean(3) ? ",\"pinned\":true" : ",\"pinned\":false";
  out += ",\"created_at\":";
  append_json_integer(out, row.int64(4));
  out += ",\"updated_at\":";
  append_json_integer(out, row.int64(5));
  out += ",\"deleted_at\":";
  if (row.is_null(6)) {
    out += "null";
  } else {
    append_json_integer(out, row.int64(6));
  }
  out += ",\"preview\":";
  append_json_string(out, row.text_view(7));
  out += '}';
}

// Room for rows of a long title or a preview of multi-byte characters: a
// text that outgrows its room is copied whole into a larger one, while room
// never written costs no memory.
constexpr size_t kRoomPerRow = 1024;

template <class Visit>
JsonText write_summaries(size_t expected_rows, Visit&& visit) {
  JsonText json;
  platform::reserve_large_text(json.text, expected_rows * kRoomPerRow);
  json.text += '[';
  visit([&](const Row& row) {
    if (json.text.size() > 1) json.text += ',';
    append_summary(json.text, row);
  });
  json.text += ']';
  return json;
}

}  // namespace

std::vector<NoteSummary> query_note_summaries(Connection& conn, std::string_view sort,
                                              bool trashed) {
  return read_note_summaries(
      [&](const RowVisitor& on_row) { visit_note_list(conn, sort, trashed, on_row); });
}

void check_search_query(std::string_view query) {
  // Four bytes per character at most: a longer text needs no counting.
  if (query.size() <= kMaxSearchChars) return;
  if (query.size() <= 4 * kMaxSearchChars && count_chars(query) <= kMaxSearchChars) return;
  throw AppError::msg("the search text is too long (at most " + std::to_string(kMaxSearchChars) +
                      " characters)");
}

std::vector<NoteSummary> search_notes(Connection& conn, std::string_view query) {
  check_search_query(query);
  return read_note_summaries(
      [&](const RowVisitor& on_row) { visit_search_results(conn, query, on_row); });
}

JsonText note_summaries_json(Connection& conn, std::string_view sort, bool trashed) {
  int64_t rows = conn.query_one<int64_t>(
      "SELECT count(*) FROM notes WHERE " + std::string(list_filter(trashed)),
      [](const Row& row) { return row.int64(0); });
  return write_summaries(static_cast<size_t>(rows), [&](const RowVisitor& on_row) {
    visit_note_list(conn, sort, trashed, on_row);
  });
}

JsonText search_notes_json(Connection& conn, std::string_view query) {
  check_search_query(query);
  if (trim_unicode(query).empty()) return note_summaries_json(conn, "modified", false);
  return write_summaries(
      kSearchLimit, [&](const RowVisitor& on_row) { visit_search_results(conn, query, on_row); });
}

std::vector<std::pair<std::string, std::string>> list_note_titles(Connection& conn) {
  std::vector<std::pair<std::string, std::string>> titles;
  conn.query("SELECT id, title FROM notes WHERE deleted_at IS NULL ORDER BY updated_at DESC",
             [&](const Row& row) { titles.emplace_back(row.text(0), row.text(1)); });
  return titles;
}

namespace {

constexpr std::string_view kInsertNotes =
    "INSERT INTO notes (id, title, content, folder_id, pinned, user_titled, created_at, "
    "updated_at)\n         VALUES ";
// Rows per statement, well inside SQLite's limit on parameters.
constexpr size_t kInsertRows = 256;

Note new_note(std::string_view title, std::string_view content,
              const std::optional<std::string>& folder_id) {
  Note note;
  note.id = new_uuid_v4();
  note.title = title;
  note.content = content;
  note.folder_id = folder_id;
  note.created_at = note.updated_at = now_millis();
  note.user_titled = !trim_unicode(title).empty() && title != "Untitled";
  return note;
}

void insert_note_rows(Connection& conn, const Note* notes, size_t count) {
  std::string sql(kInsertNotes);
  for (size_t i = 0; i < count; ++i) {
    auto param = [&](size_t column) { return "?" + std::to_string(6 * i + column); };
    if (i > 0) sql += ", ";
    sql += "(" + param(1) + ", " + param(2) + ", " + param(3) + ", " + param(4) + ", 0, " +
           param(5) + ", " + param(6) + ", " + param(6) + ")";
  }
  Statement stmt(conn.raw(), sql);
  for (size_t i = 0; i < count; ++i) {
    const Note& note = notes[i];
    int base = static_cast<int>(6 * i);
    stmt.bind(base + 1, note.id);
    stmt.bind(base + 2, note.title);
    stmt.bind(base + 3, note.content);
    stmt.bind(base + 4, note.folder_id);
    stmt.bind(base + 5, note.user_titled);
    stmt.bind(base + 6, note.created_at);
  }
  if (stmt.step()) throw AppError::db("Execute returned results - did you mean to call query?");
}

}  // namespace

Note insert_note(Connection& conn, std::string_view title, std::string_view content,
                 const std::optional<std::string>& folder_id) {
  Note note = new_note(title, content, folder_id);
  conn.execute(
      "INSERT INTO notes (id, title, content, folder_id, pinned, user_titled, created_at, "
      "updated_at)\n         VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?6)",
      note.id, note.title, note.content, note.folder_id, note.user_titled, note.created_at);
  return note;
}

std::vector<Note> insert_notes(Connection& conn, const std::vector<NewNote>& notes) {
  std::vector<Note> made;
  made.reserve(notes.size());
  for (const auto& note : notes) made.push_back(new_note(note.title, note.content, note.folder_id));
  for (size_t first = 0; first < made.size(); first += kInsertRows) {
    insert_note_rows(conn, made.data() + first, std::min(kInsertRows, made.size() - first));
  }
  return made;
}

int64_t update_note_row(Connection& conn, std::string_view id, std::string_view title,
                        std::string_view content) {
  int64_t now = now_millis();
  auto changed =
      conn.execute("UPDATE notes SET title = ?2, content = ?3, updated_at = ?4 WHERE id = ?1", id,
                   title, content, now);
  if (changed == 0) throw AppError::msg("note " + std::string(id) + " not found");
  return now;
}

std::optional<std::string> find_note_id_by_title(Connection& conn, std::string_view title) {
  return conn.query_optional<std::string>(
      "SELECT id FROM notes WHERE deleted_at IS NULL AND title = ?1 COLLATE NOCASE\n"
      "             ORDER BY updated_at DESC LIMIT 1",
      [](const Row& row) { return row.text(0); }, title);
}

void set_note_pinned(Connection& conn, std::string_view id, bool pinned) {
  conn.execute("UPDATE notes SET pinned = ?2 WHERE id = ?1", id, pinned);
}

void set_note_user_titled(Connection& conn, std::string_view id, bool user_titled) {
  conn.execute("UPDATE notes SET user_titled = ?2 WHERE id = ?1", id, user_titled);
}

void set_note_folder(Connection& conn, std::string_view id,
                     const std::optional<std::string>& folder_id) {
  conn.execute("UPDATE notes SET folder_id = ?2 WHERE id = ?1", id, folder_id);
}

}  // namespace vantiro::db
