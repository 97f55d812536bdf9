/*
 * The table at the end maps command names to small lambdas that read their arguments from the call
 * and pass them to the take functions, the active note or the audio layer. The three take commands
 * only start or signal a take and answer null; its transcript arrives later through events.
 * Retranscription instead waits for its result, and takes the database lock before and after the
 * transcription but not during it.
 */
#include "dictation/commands.hpp"

#include "audio/capture.hpp"
#include "audio/wav.hpp"
#include "db/database.hpp"
#include "dictation/state.hpp"
#include "dictation/takes.hpp"
#include "lib/error.hpp"
#include "models/catalogue.hpp"
#include "transcribe/transcriber.hpp"

namespace vantiro::dictation {
namespace {

// A failed query answers none just as an unknown id does, so the caller reports both as a
// recording not found.
std::optional<std::string> recording_path(db::Db& db, const std::string& recording_id) {
  try {
    auto locked = db.lock();
    std::optional<std::string> path;
    locked->query(
        "SELECT path FROM recordings WHERE id = ?1",
        [&](const db::Row& row) { path = row.text(0); }, recording_id);
    return path;
  } catch (const AppError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string retranscribe_recording(shell::App& app, const std::string& recording_id) {
  auto model_id = models::resolve_active_model(app);
  if (!model_id) throw AppError::msg(kNoModelText);
  auto& db = *app.try_state<db::Db>();
  auto path = recording_path(db, recording_id);
  if (!path) throw AppError::msg("recording not found");

  // The task borrows these locals by reference, which holds because get() below waits for it
  // before they go out of scope.
  auto job = app.blocking().submit([&app, &model_id, &path] {
    const auto samples = audio::read_recording_samples(*path);
    return transcribe::transcribe_samples(app, *model_id, samples, std::nullopt);
  });
  std::string text;
  try {
    text = job.get();
  } catch (const AppError&) {
    // An AppError goes on with its own text; other exceptions get the prefix below.
    throw;
  } catch (const std::exception& lost) {
    throw AppError::msg(std::string("transcription task failed: ") + lost.what());
  }
  // If the row was deleted during the transcription, this update matches nothing and the text is
  // still returned.
  auto locked = db.lock();
  locked->execute("UPDATE recordings SET model_used = ?2 WHERE id = ?1", recording_id, *model_id);
  return text;
}

std::span<const Command> dictation_commands() {
  static const Command kCommands[] = {
      {"list_audio_devices", false,
       [](Call& call) -> Json {
         return audio::list_audio_devices(audio::audio_input(call.app()));
       }},
      {"start_dictation", false,
       [](Call& call) -> Json {
         auto note_id = call.optional_text("noteId");
         auto auto_stop = call.boolean("autoStop");
         // In field order: mode, note, no target application, window or process, autoStop, and ptt
         // false, so a stop meant for push-to-talk passes this take by.
         begin_dictation(call.app(), {"note", note_id, {}, {}, {}, auto_stop, false});
         return nullptr;
       }},
      {"stop_dictation", false,
       [](Call& call) -> Json {
         request_stop(call.app(), false);
         return nullptr;
       }},
      {"cancel_dictation", false,
       [](Call& call) -> Json {
         request_cancel(call.app());
         return nullptr;
       }},
      {"set_active_note", false,
       [](Call& call) -> Json {
         auto& active = call.state<ActiveNote>("activeNote");
         active.set(call.optional_text("noteId"));
         return nullptr;
       }},
      {"retranscribe_recording", true,
       [](Call& call) -> Json {
         auto id = call.text("recordingId");
         return retranscribe_recording(call.app(), id);
       }},
  };
  return kCommands;
}

}  // namespace vantiro::dictation
