#include "vault/mirror_backlog.hpp"

#include <memory>

#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "vault/mirror.hpp"
#include "vault/notes_dir.hpp"

namespace vantiro::vault {
namespace fs = std::filesystem;

namespace {

const auto& log() {
  static const auto logger = logging::logger(logging::target::vault);
  return logger;
}

bool note_exists(db::Connection& conn, const std::string& note_id) {
  return conn
      .query_optional<int64_t>(
          "SELECT 1 FROM notes WHERE id = ?1", [](const db::Row& row) { return row.int64(0); },
          note_id)
      .has_value();
}

}  // namespace

void MirrorBacklog::failed(std::string_view note_id, const fs::path& notes_dir,
                           const AppError& error) {
  std::lock_guard lock(mutex_);
  notes_.insert(std::string(note_id));
  if (!told_ && !news_) {
    news_ = Json{{"dir", to_valid_utf8(notes_dir.string())}, {"error", error.display()}};
  }
}

void MirrorBacklog::written(std::string_view note_id) {
  std::lock_guard lock(mutex_);
  notes_.erase(std::string(note_id));
  // Every file is written: a later failure is news again.
  if (notes_.empty()) {
    told_ = false;
    news_.reset();
  }
}

std::vector<std::string> MirrorBacklog::notes() const {
  std::lock_guard lock(mutex_);
  return {notes_.begin(), notes_.end()};
}

std::optional<Json> MirrorBacklog::take_news() {
  std::lock_guard lock(mutex_);
  if (!news_) return std::nullopt;
  told_ = true;
  return std::exchange(news_, std::nullopt);
}

void log_mirror_failure(const AppError& error) {
  log()->warn("notes mirror: {}", error.display());
}

MirrorBacklog& mirror_backlog(shell::App& app) {
  if (auto backlog = app.try_state<MirrorBacklog>()) return *backlog;
  app.manage(std::make_shared<MirrorBacklog>());  // the first registration wins
  return *app.try_state<MirrorBacklog>();
}

void tell_page_of_mirror_failures(shell::App& app) {
  if (auto news = mirror_backlog(app).take_news()) {
    app.emit(kNotesDirUnwritableEvent, std::move(*news));
  }
}

void write_mirrors_behind(shell::App& app, const fs::path& notes_dir) {
  MirrorBacklog& backlog = mirror_backlog(app);
  db::Db& db = require_db(app);
  for (const auto& id : backlog.notes()) {
    db.let_waiters_in();
    auto conn = db.lock();
    try {
      // A note purged meanwhile has no file to write.
      if (note_exists(*conn, id)) write_mirror(*conn, notes_dir, id);
      backlog.written(id);
    } catch (const AppError& error) {
      log_mirror_failure(error);
      backlog.failed(id, notes_dir, error);
    }
  }
  tell_page_of_mirror_failures(app);
}

}  // namespace vantiro::vault
