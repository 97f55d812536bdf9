// When reconciliation runs: at start, every 60 s, when the main window gains
// focus and on request. One run at a time; unforced runs at most once per
// 15 s after the previous run ended.
#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "db/database.hpp"
#include "lib/ids.hpp"
#include "lib/logging.hpp"
#include "reconcile/reconcile.hpp"
#include "vault/mirror.hpp"
#include "vault/mirror_backlog.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::reconcile {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kThrottleMillis = 15'000;
constexpr auto kLoopInterval = std::chrono::seconds(60);

// One run at a time, and when the last one ended: the app's own, so apps in
// one process (tests) do not hold each other back.
struct RunGate {
  std::atomic<bool> running{false};
  std::atomic<int64_t> last_end_ms{0};
};

RunGate& run_gate(shell::App& app) {
  if (auto gate = app.try_state<RunGate>()) return *gate;
  app.manage(std::make_shared<RunGate>());  // the first registration wins
  return *app.try_state<RunGate>();
}

const auto& log() {
  static const auto logger = logging::logger(logging::target::reconcile);
  return logger;
}

PassResult pass_on_notes_dir(shell::App& app) {
  fs::path notes_dir = vault::app_notes_dir(app);
  // A notes folder that is not there (not yet created, drive not mounted)
  // is no reason to trash every note.
  struct stat info {};
  if (::stat(notes_dir.c_str(), &info) != 0) return {};
  // Files whose writes failed first, so the pass compares them as written.
  vault::write_mirrors_behind(app, notes_dir);
  // Quitting does not wait for the rest of a long pass (an import of a
  // large folder): it stops at the next batch, and the next start goes on.
  PassOptions options;
  options.stop_requested = [&app] { return app.shutting_down(); };
  return reconcile_pass(vault::require_db(app), notes_dir, options);
}

void report(shell::App& app, const PassResult& result) {
  for (const auto& id : result.changed_notes) {
    app.emit("note:changed-externally", Json{{"noteId", id}});
  }
  const auto& stats = result.stats;
  if (stats.reported() == 0) return;
  log()->info("sync reconcile: {} imported, {} created, {} trashed, {} conflicts", stats.imported,
              stats.created, stats.trashed, stats.conflicts);
  app.emit("external-notes-changed", stats.reported());
}

// A pass over a large folder allocates tens of megabytes (the rows, the
// folder's listing) and frees them at its end; glibc keeps freed memory in
// the arena of the pool thread that ran it, and each run may get another
// thread, so without this every run added its peak to the process for good.
void give_back_freed_memory() {
  ::malloc_trim(0);
}

void schedule_next(shell::App& app) {
  app.runtime().post_after(kLoopInterval, [&app] {
    if (app.shutting_down()) return;
    app.blocking().post([&app] {
      run_reconcile(app, false);
      if (!app.shutting_down()) schedule_next(app);
    });
  });
}

}  // namespace

namespace {

// One run and its report; none unless it succeeded.
std::optional<PassResult> run_and_report(shell::App& app, bool force, RunOutcome& outcome) {
  outcome = RunOutcome::Skipped;
  RunGate& gate = run_gate(app);
  if (!force && now_millis() - gate.last_end_ms.load() < kThrottleMillis) return std::nullopt;
  if (gate.running.exchange(true)) return std::nullopt;
  std::optional<PassResult> result;
  std::string failure;
  try {
    result = pass_on_notes_dir(app);
  } catch (const AppError& error) {
    failure = error.display();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  gate.last_end_ms.store(now_millis());
  gate.running.store(false);
  if (!result) {
    log()->warn("sync reconcile: {}", failure);
    outcome = RunOutcome::Failed;
    return std::nullopt;
  }
  report(app, *result);
  outcome = RunOutcome::Succeeded;
  return result;
}

}  // namespace

RunOutcome run_reconcile(shell::App& app, bool force) {
  RunOutcome outcome;
  run_and_report(app, force, outcome);
  if (outcome != RunOutcome::Skipped) give_back_freed_memory();
  return outcome;
}

void startup_sync_job(shell::App& app) {
  vault::settle_leftover_aside_files(app);
  RunOutcome outcome;
  auto result = run_and_report(app, true, outcome);
  if (result && !result->stopped) {
    vault::remirror_all(app, {.confirmed = &result->confirmed});
  } else if (!result) {
    log()->warn(
        "sync reconcile: mirror files not rewritten at start, as outside edits may be unread");
  }
  result.reset();
  give_back_freed_memory();
}

void reconcile_loop(shell::App& app) {
  schedule_next(app);
}

void on_main_window_event(shell::App& app, bool focused) {
  if (focused) app.blocking().post([&app] { run_reconcile(app, false); });
}

std::span<const Command> reconcile_commands() {
  static const Command kCommands[] = {
      {"reconcile_now", false,
       [](Call& call) -> Json {
         shell::App& app = call.app();
         app.blocking().post([&app] { run_reconcile(app, true); });
         return nullptr;
       }},
  };
  return kCommands;
}

}  // namespace vantiro::reconcile
