/*
 * Stores what a take leaves behind, in steps that the worker calls separately: the WAV file first,
 * its database row later, and the transcript entry in the note. Since file and row are not written
 * together, a sweep compares the recordings folder with the file names in the rows and removes
 * files whose row never came. Row and note changes are made under the Db lock and announced by
 * events.
 */
#include "dictation/recordings.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "audio/wav.hpp"
#include "db/database.hpp"
#include "db/notes.hpp"
#include "db/recordings.hpp"
#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "platform/data_dir.hpp"
#include "vault/mirror.hpp"

namespace vantiro::dictation {
namespace fs = std::filesystem;
namespace {

// Hex digits and hyphens only: a slash or a dot fails, so an accepted id cannot lead out of the
// folder.
bool is_id_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

const auto& log() {
  static const auto logger = logging::logger(logging::target::audio);
  return logger;
}

// The file names the recording rows point to. A name is enough: files are
// only ever written into the one recordings folder, and a row that names the
// file through another path to that folder must still keep it.
std::set<std::string> recorded_file_names(db::Db& db) {
  std::set<std::string> names;
  auto locked = db.lock();
  locked->query("SELECT path FROM recordings", [&](const db::Row& row) {
    if (auto path = row.optional_text(0)) names.insert(fs::path(*path).filename().string());
  });
  return names;
}

bool is_orphan(const fs::path& file, const std::set<std::string>& named,
               fs::file_time_type started) {
  // The name tests come first, so the file itself is examined only when it is an unnamed .wav
  // file. The time limit spares files written since `started`, whose row may still be on its way.
  return file.extension() == ".wav" && !named.contains(file.filename().string()) &&
         is_plain_file_written_before(file, started);
}

}  // namespace

void remove_orphan_recordings(shell::App& app, fs::file_time_type started) {
  auto db = app.try_state<db::Db>();
  // Without the rows every old WAV file would look like an orphan, so nothing is removed. A failed
  // query has the same effect, as it throws before the loop.
  if (!db) return;
  try {
    const auto folder = resolve_data_dir() / "recordings";
    const auto named = recorded_file_names(*db);
    std::error_code error;
    // A missing folder sets `error` and gives a loop with no entries.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (!is_orphan(entry.path(), named, started)) continue;
      if (fs::remove(entry.path(), error)) {
        log()->info("removed a recording file without its row: {}",
                    to_valid_utf8(entry.path().string()));
      }
    }
  } catch (const std::exception& failure) {
    log()->warn("leftover recordings were not cleaned up: {}", failure.what());
  }
}

std::string format_local_time(std::time_t when, const char* pattern) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  // strftime answers 0 when the text and its terminator do not fit in the 64 bytes, which gives an
  // empty string.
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
  // The name is built first, so a malformed id throws before anything is created on disk.
  const auto name = recording_file_name(note_id, std::time(nullptr));
  const auto folder = resolve_data_dir() / "recordings";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw AppError::io(error);
  const auto path = folder / name;
  try {
    audio::write_wav_16k(path, samples);
  } catch (const AppError&) {
    // A file cut short by a full disk is no recording: no row will name it.
    std::filesystem::remove(path, error);
    // The removal above reports into `error` instead of throwing, so the failure of the write is
    // what goes on.
    throw;
  }
  return path;
}

void insert_recording_row(shell::App& app, const std::string& note_id,
                          const std::filesystem::path& path, const std::string& model_id,
                          size_t sample_count) {
  // Multiplying first keeps the fraction of a second: 24000 samples give 1500 ms, while dividing
  // first would give 1000.
  const auto duration_ms = static_cast<int64_t>(sample_count * 1000 / 16000);
  auto locked = app.try_state<db::Db>()->lock();
  db::insert_recording(*locked, note_id, to_valid_utf8(path.string()), duration_ms, model_id);
  app.emit("recordings:changed", Json{{"noteId", note_id}});
}

std::string with_transcript_entry(std::string_view content, std::string_view transcript,
                                  std::time_t when) {
  std::string result(content);
  // Trimming only decides about the separator; the content itself is kept as it is, even when it
  // is all blanks.
  if (!trim_unicode(content).empty()) result += "\n\n";
  result += "**" + format_local_time(when, "%Y-%m-%d %H:%M") + "** — ";
  result += trim_unicode(transcript);
  return result;
}

void append_transcript(shell::App& app, const std::string& note_id, std::string_view transcript) {
  {
    // One lock covers reading and writing, so no other holder of Db can change the note in between
    // and lose its edit. It ends with the block, before the mirroring and the event.
    auto locked = app.try_state<db::Db>()->lock();
    const auto note = db::get_note_row(*locked, note_id);
    db::update_note_row(*locked, note_id, note.title,
                        with_transcript_entry(note.content, transcript, std::time(nullptr)));
  }
  vault::mirror_note(app, note_id);
  app.emit("note:changed-externally", Json{{"noteId", note_id}});
}

}  // namespace vantiro::dictation
