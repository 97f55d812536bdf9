/*
 * Turns audio samples into text with a named speech model, and keeps the last loaded model for the
 * next call. transcribe_samples gets a context from the Transcriber, or loads one itself when none
 * is registered, runs the engine on it and joins the segments, which can also be emitted as events
 * while it runs. The cached entry, the loads in progress and the unload counter share one mutex,
 * which is not held while a model loads.
 */
#include "transcribe/transcriber.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "lib/error.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "transcribe/model_file.hpp"

namespace vantiro::transcribe {
namespace {

const auto& log() {
  static const auto logger = logging::logger(logging::target::transcribe);
  return logger;
}

// Missing registration is a programming error here, hence logic_error, whereas callers in this
// file do without a Transcriber.
std::shared_ptr<ModelFiles> model_files(shell::App& app) {
  auto files = app.try_state<ModelFiles>();
  if (!files) throw std::logic_error("the speech-model files are not registered");
  return files;
}

AppError cannot_run_error(const std::string& model_id, const std::string& reason) {
  return AppError::msg(
      fmt::format("speech model '{}' cannot run: {} — choose another model in Settings → "
                  "Speech models",
                  model_id, reason));
}

ModelContext load_for_transcription(shell::App& app, const std::string& model_id) {
  auto files = model_files(app);
  auto path = files->path_of(model_id);
  if (!files->exists(path)) {
    throw AppError::msg(fmt::format(
        "speech model '{}' is missing — download it in Settings → Speech models", model_id));
  }
  log()->info("loading whisper model {} from {}", model_id, to_valid_utf8(path.string()));
  // The engine requires a valid UTF-8 path; the log line above converts it because it is written
  // before this test.
  if (!is_valid_utf8(path.string())) throw AppError::msg("model path is not valid UTF-8");
  auto loaded = load_model_file(path);
  if (!loaded.context) {
    log()->warn("whisper model {} did not load: {}", model_id, loaded.error);
    // Only this reason reaches the user; other load errors stay in the log behind a fixed message.
    if (loaded.cannot_run) throw cannot_run_error(model_id, loaded.error);
    throw AppError::msg(fmt::format(
        "failed to load model '{}': Failed to create a new whisper context.", model_id));
  }
  return loaded.context;
}

}  // namespace

// Reads only the file's header. A missing or unreadable file passes, and load_for_transcription
// reports it later.
void ensure_model_can_run(shell::App& app, const std::string& model_id) {
  auto path = model_files(app)->path_of(model_id);
  if (auto reason = check_model_runnable(path)) {
    log()->warn("whisper model {} cannot run: {}", model_id, *reason);
    throw cannot_run_error(model_id, *reason);
  }
}

// Callers asking for the same model at once share a single load: the first runs it and the others
// wait on its future. Different models may load side by side.
ModelContext Transcriber::context_for(const std::string& model_id, const Loader& load) {
  std::promise<ModelContext> promise;
  std::shared_future<ModelContext> pending;
  uint64_t unloads_at_start = 0;
  {
    std::lock_guard lock(mutex_);
    if (entry_ && entry_->model_id == model_id) return entry_->context;
    if (auto found = loading_.find(model_id); found != loading_.end()) {
      pending = found->second;
    } else {
      loading_.emplace(model_id, promise.get_future().share());
      unloads_at_start = unloads_;
    }
  }
  // The wait happens outside the lock, because the loading thread needs the mutex to finish. get()
  // rethrows that thread's exception.
  if (pending.valid()) return pending.get();

  ModelContext context;
  try {
    context = load();
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      // Removing the entry before the waiters wake lets a later call try again instead of meeting
      // the old failure.
      loading_.erase(model_id);
    }
    promise.set_exception(std::current_exception());
    throw;
  }
  // Declared outside the locked block so that the old model, if this was its last holder, is freed
  // after the mutex is released.
  std::optional<Entry> replaced;
  {
    std::lock_guard lock(mutex_);
    loading_.erase(model_id);
    // An unload during the load moves the counter, say from 3 to 4, so this model still goes to
    // its callers but is not cached.
    if (unloads_ == unloads_at_start) {
      replaced = std::exchange(entry_, Entry{model_id, context});
    }
  }
  promise.set_value(context);
  return context;
}

// Running transcriptions hold their own shared pointer, so the model is freed only when the last
// of them ends.
void Transcriber::unload() {
  std::optional<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(entry_, std::nullopt);
    ++unloads_;
  }
}

std::optional<std::string> Transcriber::cached_model_id() const {
  std::lock_guard lock(mutex_);
  if (!entry_) return std::nullopt;
  return entry_->model_id;
}

std::string transcribe_samples(shell::App& app, const std::string& model_id,
                               std::span<const float> samples,
                               const std::optional<SegmentTarget>& target) {
  auto load = [&] { return load_for_transcription(app, model_id); };
  auto transcriber = app.try_state<Transcriber>();
  ModelContext context = transcriber ? transcriber->context_for(model_id, load) : load();

  SegmentSink sink;
  if (target) sink = [&](const std::string& text) { emit_segment(app, *target, text); };
  // A quitting application does not wait for a long transcription.
  AbortCheck quitting = [&app] { return app.shutting_down(); };
  auto segments = transcribe_with_context(context.get(), samples, decode_settings_for(model_id),
                                          sink, quitting);

  // The bytes are joined first: a character may be split across two segments.
  std::string joined;
  for (const auto& segment : segments) joined += segment;
  return std::string(trim_unicode(to_valid_utf8(std::move(joined))));
}

void unload_model(shell::App& app) {
  if (auto transcriber = app.try_state<Transcriber>()) transcriber->unload();
}

void emit_segment(shell::App& app, const SegmentTarget& target, const std::string& text) {
  Json payload = Json::object();
  payload["text"] = to_valid_utf8(text);
  payload["mode"] = target.mode;
  // Without a note the key is still sent, with null.
  payload["noteId"] = target.note_id ? Json(*target.note_id) : Json(nullptr);
  app.emit("transcription:segment", std::move(payload));
}

}  // namespace vantiro::transcribe
