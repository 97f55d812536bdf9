/*
 * Keeps the single take slot and hands each new take to its worker. begin_dictation fills the slot
 * under the state's mutex, leaves a sender in it and gives the receiver to the job; stop and
 * cancel only send a flag through that sender. finish_take empties the slot at the end, so a new
 * start is refused until then, during the transcription too.
 */
#include "dictation/takes.hpp"

#include "db/database.hpp"
#include "db/settings.hpp"
#include "dictation/state.hpp"
#include "dictation/worker.hpp"
#include "lib/error.hpp"
#include "models/catalogue.hpp"

namespace vantiro::dictation {
namespace {

DictationState& state_of(shell::App& app) {
  auto state = app.try_state<DictationState>();
  if (!state) throw AppError::msg("dictation is not available");
  return *state;
}

// Reads the settings as the take sees them: a value of another JSON type
// counts as absent.
TakeSettings read_take_settings(db::Db& db) {
  auto locked = db.lock();
  TakeSettings settings;
  if (auto mic = db::get_setting(*locked, "mic_device"); mic && mic->is_string()) {
    settings.mic_device = mic->get<std::string>();
  }
  if (auto keep = db::get_setting(*locked, "keep_audio"); keep && keep->is_boolean()) {
    settings.keep_audio = keep->get<bool>();
  }
  // Negative numbers are passed over and the default of 1500 stays: converted to uint64_t, -1
  // would become an enormous silence time.
  if (auto vad = db::get_setting(*locked, "vad_silence_ms");
      vad &&
      (vad->is_number_unsigned() || (vad->is_number_integer() && vad->get<int64_t>() >= 0))) {
    settings.vad_silence_ms = vad->get<uint64_t>();
  }
  return settings;
}

std::string busy_text(const ActiveDictation& running) {
  return running.ptt ? "still transcribing the previous push-to-talk take — one moment"
                     : "a dictation is already running in the editor — stop it or wait for it to "
                       "finish";
}

}  // namespace

void begin_dictation(shell::App& app, const DictationRequest& request) {
  // Resolved before the take is registered, so a missing model throws with nothing to undo.
  auto model_id = models::resolve_active_model(app);
  if (!model_id) throw AppError::msg(kNoModelText);

  auto channel = make_stop_channel();
  auto& state = state_of(app);
  {
    // Check and registration share one lock, so only one of two simultaneous starts can win. The
    // block releases it before finish_take can run, which locks the same non-recursive mutex.
    std::lock_guard lock(state.mutex);
    if (state.take) throw AppError::msg(busy_text(*state.take));
    state.take = ActiveDictation{channel.sender, request.mode, request.ptt};
  }

  // From here on the take is registered; whatever fails ends it through the
  // worker's own ending, so the registration never outlives the take.
  DictationJob job{std::move(channel.receiver), *model_id, request, {}};
  try {
    job.settings = read_take_settings(*app.try_state<db::Db>());
  } catch (const AppError& error) {
    // The caller sees a normal return here; the failure goes out as the "error" state.
    finish_take(app, job, error.display());
    return;
  }
  // Emitted before the worker starts, so it precedes the states the worker emits.
  emit_dictation_state(app, "recording", request.mode, request.note_id);
  start_worker(app, std::move(job));
}

void request_stop(shell::App& app, bool ptt_only) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mutex);
  // The flag waits in the queue until the worker polls it, so the take is still registered when
  // this returns. Without a take nothing happens.
  if (state.take && (!ptt_only || state.take->ptt)) state.take->stop.send(false);
}

void request_cancel(shell::App& app) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mutex);
  if (state.take) state.take->stop.send(true);
}

bool take_running(shell::App& app) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mutex);
  return state.take.has_value();
}

void emit_dictation_state(shell::App& app, std::string_view state, const std::string& mode,
                          const std::optional<std::string>& note_id,
                          const std::optional<std::string>& error) {
  Json payload{{"state", state}, {"mode", mode}};
  // The key is note_id here, unlike the noteId of the note and recording events, so listeners must
  // read it under this name.
  if (note_id) payload["note_id"] = *note_id;
  if (error) payload["error"] = *error;
  app.emit("dictation:state", std::move(payload));
}

}  // namespace vantiro::dictation
