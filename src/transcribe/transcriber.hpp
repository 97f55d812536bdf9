// The managed state `Transcriber`: the one cached speech model, keyed by its
// model id, so that consecutive transcriptions with the same model skip the
// load. And `transcribe_samples`, which turns 16 kHz samples into text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "shell/app.hpp"
#include "transcribe/engine.hpp"

namespace vantiro::transcribe {

// The managed state that says where a model id's file is: the speech-model
// catalogue's, registered by the app, so the engine knows no catalogue. The
// path, and whether something is there.
struct ModelFiles {
  std::function<std::filesystem::path(const std::string& model_id)> path_of;
  std::function<bool(const std::filesystem::path& path)> exists;
};

class Transcriber {
 public:
  using Loader = std::function<ModelContext()>;

  // The context cached for the id, or the one `load` makes. The lock is held
  // only for the look-up and the replacement, never while loading; callers
  // that miss on the same id at once share one load. A load that an unload
  // overtook is used but not cached, so no stale model comes back.
  ModelContext context_for(const std::string& model_id, const Loader& load);

  // Empties the cache; transcriptions still holding the context keep it.
  void unload();

  std::optional<std::string> cached_model_id() const;

 private:
  struct Entry {
    std::string model_id;
    ModelContext context;
  };
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
  uint64_t unloads_ = 0;
  std::map<std::string, std::shared_future<ModelContext>> loading_;
};

// Where the segments of a live take go: the take's mode and note.
struct SegmentTarget {
  std::string mode;
  std::optional<std::string> note_id;
};

// Transcribes mono 16 kHz samples with the model of that id (loaded or taken
// from the cache) and answers the text, trimmed. With a target, every segment
// is broadcast as "transcription:segment" the moment it is recognised. Once
// the application begins to quit, the engine stops and this throws.
// Blocks; never call it on the UI thread. Throws AppError.
std::string transcribe_samples(shell::App& app, const std::string& model_id,
                               std::span<const float> samples,
                               const std::optional<SegmentTarget>& target);

// Refuses, from its file's header alone, a model whose tensor types the
// engine cannot run: throws AppError "speech model '<id>' cannot run: ...".
// A file that is missing or unreadable passes; its load tells why.
void ensure_model_can_run(shell::App& app, const std::string& model_id);

// Drops the cached model, when the state exists.
void unload_model(shell::App& app);

// Broadcasts one segment's text for the target; a failed broadcast is ignored.
void emit_segment(shell::App& app, const SegmentTarget& target, const std::string& text);

}  // namespace vantiro::transcribe
