// What a finished take writes itself: the WAV file of the take with its
// recording row, and the transcript entry appended to a note.
#pragma once

#include <ctime>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace vantiro::dictation {

// The local date and time of the instant with a strftime pattern.
std::string format_local_time(std::time_t when, const char* pattern);

// "YYYYMMDD-HHMMSS-" and the note id's first 8 characters, ".wav". Throws
// AppError::msg "note ID not found" for an id that is not shaped like one, so
// text from the page never becomes part of a path.
std::string recording_file_name(std::string_view note_id, std::time_t when);

// Writes the 16 kHz samples into the data folder's "recordings" folder;
// answers the file's path. Throws AppError; a file it could not finish is
// removed.
std::filesystem::path write_recording_file(std::string_view note_id,
                                           std::span<const float> samples);

// Removes the WAV files of the recordings folder that no recording row names
// and that were last written before `started`: a take killed between writing
// its file and storing its row leaves one that nothing would ever show or
// remove. Logs what it removes; never throws.
void remove_orphan_recordings(shell::App& app, std::filesystem::file_time_type started);

// Inserts the row (duration = samples × 1000 / 16000) and emits
// "recordings:changed" {noteId} while holding `Db`. Throws AppError.
void insert_recording_row(shell::App& app, const std::string& note_id,
                          const std::filesystem::path& path, const std::string& model_id,
                          size_t sample_count);

// The content with the entry "**YYYY-MM-DD HH:MM** — TEXT" appended after a
// blank line (none when the content is blank); the text is trimmed.
std::string with_transcript_entry(std::string_view content, std::string_view transcript,
                                  std::time_t when);

// Appends the entry to the note, mirrors it and emits
// "note:changed-externally". Throws AppError (a missing note, the database).
void append_transcript(shell::App& app, const std::string& note_id, std::string_view transcript);

}  // namespace vantiro::dictation
