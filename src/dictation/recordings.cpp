#include "dictation/recordings.hpp"

#include <algorithm>
#include <system_error>

#include "audio/wav.hpp"
#include "db/database.hpp"
#include "db/notes.hpp"
#include "db/recordings.hpp"
#include "lib/error.hpp"
#include "lib/text.hpp"
#include "platform/data_dir.hpp"
#include "vault/mirror.hpp"

namespace vantiro::dictation {
namespace {

bool is_id_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

std::string format_local_time(std::time_t when, const char* pattern) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  const size_t length = std::strftime(text, sizeof text, pattern, &local);
  return std::string(text, length);
}

std::string recording_file_name(std::string_view note_id, std::time_t when) {
  if (note_id.empty() || !std::all_of(note_id.begin(), note_id.end(), is_id_character)) {
    throw AppError::msg("note " + std::string(note_id) + " not found");
  }
  return format_local_time(when, "%Y%m%d-%H%M%S") + "-" + std::string(note_id.substr(0, 8)) +
         ".wav";
}

std::filesystem::path write_recording_file(std::string_view note_id,
                                           std::span<const float> samples) {
  const auto name = recording_file_name(note_id, std::time(nullptr));
  const auto folder = resolve_data_dir() / "recordings";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw AppError::io(error);
  const auto path = folder / name;
  audio::write_wav_16k(path, samples);
  return path;
}

void insert_recording_row(shell::App& app, const std::string& note_id,
                          const std::filesystem::path& path, const std::string& model_id,
                          size_t sample_count) {
  const auto duration_ms = static_cast<int64_t>(sample_count * 1000 / 16000);
  auto locked = app.try_state<db::Db>()->lock();
  db::insert_recording(*locked, note_id, to_valid_utf8(path.string()), duration_ms, model_id);
  app.emit("recordings:changed", Json{{"noteId", note_id}});
}

std::string with_transcript_entry(std::string_view content, std::string_view transcript,
                                  std::time_t when) {
  std::string result(content);
  if (!trim_unicode(content).empty()) result += "\n\n";
  result += "**" + format_local_time(when, "%Y-%m-%d %H:%M") + "** — ";
  result += trim_unicode(transcript);
  return result;
}

void append_transcript(shell::App& app, const std::string& note_id, std::string_view transcript) {
  {
    auto locked = app.try_state<db::Db>()->lock();
    const auto note = db::get_note_row(*locked, note_id);
    db::update_note_row(*locked, note_id, note.title,
                        with_transcript_entry(note.content, transcript, std::time(nullptr)));
  }
  vault::mirror_note(app, note_id);
  app.emit("note:changed-externally", Json{{"noteId", note_id}});
}

}  // namespace vantiro::dictation
