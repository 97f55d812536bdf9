// Recording rows: the kept WAV file of a dictation take, the note it belongs
// to, its length and the speech model that transcribed it. The files are
// written by the dictation worker; the store only knows where they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"
#include "lib/json.hpp"

namespace vantiro::db {

struct Recording {
  std::string id;
  std::string note_id;
  std::string path;  // exactly as the writer passed it
  int64_t duration_ms = 0;
  std::optional<std::string> model_used;
  int64_t created_at = 0;
};

// {id, note_id, path, duration_ms, model_used (null when none), created_at}.
Json to_json(const Recording& recording);

// Maps a row of (id, note_id, path, duration_ms, model_used, created_at); a
// value of another storage class in a column is a Db error.
Recording read_recording_row(const Row& row);

// Adds a row with a fresh id, created now. The caller holds `Db`. A note id
// that names no note fails with SQLite's foreign-key error and adds nothing.
Recording insert_recording(Connection& conn, std::string_view note_id, std::string_view path,
                           int64_t duration_ms, const std::optional<std::string>& model_used);

// The note's recordings, newest first; any note id, trashed or unknown, works.
std::vector<Recording> list_recordings(Connection& conn, std::string_view note_id);

// Deletes a recording's WAV file if it is a regular file; failures are ignored.
void remove_recording_file(const std::string& path);

// The stored file path of a recording, or none when no row has the id.
std::optional<std::string> find_recording_path(Connection& conn, std::string_view id);

// Commands. They take `Db` themselves, only for their statements, and release
// it before touching the file.
Json list_recordings_command(Db& db, std::string_view note_id);
// Removes the row and then its file. An unknown id changes nothing; a file
// that cannot be deleted is left alone.
void delete_recording(Db& db, std::string_view id);
// The whole file as a JSON array of its bytes (numbers 0 to 255, in file
// order), written straight from the file in chunks: a long take never exists
// as a byte vector or a `Json` tree beside its text. Throws
// AppError::msg("recording not found") for an unknown id and AppError::io
// when the file cannot be read.
JsonText read_recording_bytes(Db& db, std::string_view id);

}  // namespace vantiro::db
