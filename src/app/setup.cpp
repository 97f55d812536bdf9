/*
 * Brings the process up in a fixed order. setup_app opens the database on a bare connection, reads
 * what it needs from it, then moves it into a managed Db; from there on the database is reached
 * through that shared state and its lock. The other services are managed states as well, found by
 * type, so they are registered before the hotkey step and the background jobs that look them up.
 * Slow work is posted last, so setup_app returns without waiting for it.
 */
#include "app/setup.hpp"

#include <filesystem>

#include "analytics/switch.hpp"
#include "audio/capture.hpp"
#include "db/database.hpp"
#include "db/legacy_migration.hpp"
#include "db/settings.hpp"
#include "diagnostics/scrub.hpp"
#include "diagnostics/self_check.hpp"
#include "dictation/recordings.hpp"
#include "dictation/state.hpp"
#include "dictation/takes.hpp"
#include "embeddings/vector_index.hpp"
#include "hotkeys/ptt.hpp"
#include "hotkeys/ptt_settings.hpp"
#include "inject/inject.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "models/catalogue.hpp"
#include "models/downloads.hpp"
#include "models/stale_partials.hpp"
#include "platform/data_dir.hpp"
#include "platform/paths.hpp"
#include "reconcile/reconcile.hpp"
#include "splash/splash.hpp"
#include "transcribe/transcriber.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro {
namespace {

// The self-check's microphone line asks the capture layer the dictation uses.
diagnostics::InputDeviceSource microphone_source(shell::App& app) {
  // The audio layer is looked up when the source is called, not when it is made, so a backend
  // registered later is still used. The lambda holds a reference, so the app must outlive it.
  return {[&app] {
    auto& input = audio::audio_input(app);
    try {
      auto system_default = input.default_input_device();
      std::vector<diagnostics::InputDevice> devices;
      for (const auto& device : input.input_devices()) {
        // Matched by index, since two microphones can share a name. Without a default device no
        // entry is marked.
        bool is_default = system_default && system_default->index == device.index;
        devices.push_back({device.name, is_default});
      }
      return devices;
    } catch (const platform::AudioFault& fault) {
      // Callers of the source see AppError, not the platform layer's own exception type.
      throw AppError::msg(fault.what());
    }
  }};
}

void register_states(shell::App& app, db::Connection conn) {
  register_command_states(app, std::move(conn));
  app.manage(std::make_shared<diagnostics::InputDeviceSource>(microphone_source(app)));
}

// The folders that exported logs and reports leave out, as they are now.
void record_redaction_paths(db::Connection& conn, const std::filesystem::path& data_dir) {
  std::optional<std::string> notes_dir;
  try {
    notes_dir = to_valid_utf8(vault::resolve_notes_dir(conn).string());
  } catch (const AppError&) {
    // No notes folder to leave out.
  }
  // Runs even when no notes folder was found, so the data folder is still recorded.
  diagnostics::store_redaction_paths(
      diagnostics::redaction_paths_with_home(notes_dir, to_valid_utf8(data_dir.string())));
}

void prune_logs() {
  try {
    logging::prune_log_files(platform::app_log_dir());
  } catch (const AppError&) {
    // No log folder to trim.
  }
}

// Files an earlier run was killed before it could finish or remove: they are
// last written before this run `started`, and nothing else would ever show or
// remove them.
void remove_leftovers_of_killed_runs(shell::App& app, std::filesystem::file_time_type started) {
  // The state is dereferenced unchecked: Downloads must be registered before this runs.
  models::remove_stale_partials(*app.try_state<models::Downloads>(), started);
  dictation::remove_orphan_recordings(app, started);
}

}  // namespace

void register_command_states(shell::App& app, db::Connection conn) {
  // Reads the setting while `conn` is still ours; the next line moves it away, so the two can't be
  // swapped.
  app.manage(std::make_shared<vault::NotesDirSetting>(vault::configured_notes_dir(conn)));
  app.manage(std::make_shared<db::Db>(std::move(conn)));
  app.manage(std::make_shared<embeddings::VectorIndex>());
  app.manage(std::make_shared<models::Downloads>());
  app.manage(std::make_shared<transcribe::ModelFiles>(
      transcribe::ModelFiles{models::resolve_model_path, models::model_entry_exists}));
  app.manage(std::make_shared<transcribe::Transcriber>());
  app.manage(std::make_shared<dictation::DictationState>());
  app.manage(std::make_shared<dictation::ActiveNote>());
  app.manage(std::make_shared<dictation::SystemDelivery>(dictation::SystemDelivery{
      [](shell::App& target, const std::string& text, const dictation::DictationRequest& request) {
        inject::inject_transcript(target, text, request);
      }}));
  app.manage(std::make_shared<hotkeys::HotkeyStatus>());
}

void setup_app(shell::App& app) {
  // Files last written before this moment are a previous run's.
  const auto started = std::filesystem::file_time_type::clock::now();
  // The state must exist before it is marked, and the watchdog runs before the migration and the
  // database opening, which may take long.
  app.manage(std::make_shared<splash::SplashState>());
  app.try_state<splash::SplashState>()->mark_started();
  splash::start_splash_watchdog(app);
  // Comes before the folder is resolved and opened, so both steps see the migrated data.
  db::migrate_legacy_data_dir();

  auto data_dir = resolve_data_dir();
  auto conn = db::open_note_database(data_dir);
  logging::logger(logging::target::db)->info("database opened in {}", data_dir.string());

  auto analytics = db::get_setting(conn, "analytics_enabled");
  // On for a stored JSON true alone: a missing row, the text "true" or the number 1 all leave it
  // off. The type test also guards get<bool>.
  analytics::enabled_flag().store(analytics && analytics->is_boolean() && analytics->get<bool>());
  db::migrate_api_key_row(conn);

  register_states(app, std::move(conn));
  auto db = app.try_state<db::Db>();
  {
    // The lock ends with this block, before the hotkey registration and the jobs that use the
    // database themselves.
    auto locked = db->lock();
    hotkeys::migrate_ptt_hotkey(*locked);
    record_redaction_paths(*locked, data_dir);
  }
  hotkeys::register_ptt_at_startup(app);

  prune_logs();

  // The jobs outlive this function: `app` is captured by reference and must stay alive, while the
  // local `started` is copied.
  app.blocking().post([&app] { reconcile::startup_sync_job(app); });
  app.blocking().post([&app, started] { remove_leftovers_of_killed_runs(app, started); });
  // The stored vectors are read now, so the first related-notes ranking needs not.
  app.blocking().post([db, index = app.try_state<embeddings::VectorIndex>()] { index->load(*db); });
  app.runtime().post([&app] { reconcile::reconcile_loop(app); });
  // Without a "main" window there is no focus handler, and start-up still completes.
  if (app.windows().exists("main")) {
    app.windows().on_focus_change(
        "main", [&app](bool focused) { reconcile::on_main_window_event(app, focused); });
  }
}

}  // namespace vantiro
