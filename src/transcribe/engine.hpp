// The speech-recognition engine: whisper.cpp on the CPU. Loads model files
// (after checking their header) and runs one transcription on a loaded model
// with a decoding state of its own, so transcriptions may share a model.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct whisper_context;

namespace vantiro::transcribe {

// A loaded model, freed when the last holder lets go.
using ModelContext = std::shared_ptr<whisper_context>;

struct LoadResult {
  ModelContext context;  // null when the file could not be loaded
  std::string error;     // why not: the header check's or the library's own words
  // The file is a sound model whose tensor types the engine cannot run; the
  // error then reads "its weights are stored ...".
  bool cannot_run = false;
};

// Loads a model file with the engine's context parameters (CPU only, flash
// attention, no token-level timestamps), unless its header is unsound or
// announces tensor types the engine cannot run. The path must be valid UTF-8.
LoadResult load_model_file(const std::filesystem::path& path);

struct DecodeSettings {
  int threads = 4;
  std::optional<std::string> language;  // none: the engine detects it
};

// Threads: what the system reports, at most 8 (4 when it cannot tell), unless
// TARNWICK_TRANSCRIBE_THREADS names a count;
// language "en" for the English-only models (ids ending in ".en"), else none.
DecodeSettings decode_settings_for(std::string_view model_id);

// Called with each segment's text (raw bytes, as the model produced them) the
// moment the engine has it, on the calling thread.
using SegmentSink = std::function<void(const std::string& text)>;

// Asked by the engine between its steps, on its own threads: true ends the
// transcription early, as a failure.
using AbortCheck = std::function<bool()>;

// Transcribes 16 kHz mono samples with greedy decoding and a single candidate;
// answers the segments' texts (raw bytes) in order. Throws AppError:
// "whisper state error: ..." or "transcription failed: ...".
std::vector<std::string> transcribe_with_context(whisper_context* context,
                                                 std::span<const float> samples,
                                                 const DecodeSettings& settings,
                                                 const SegmentSink& on_segment,
                                                 const AbortCheck& should_abort = {});

// The engine's description of a failure code of a full transcription.
std::string engine_failure_text(int code);

}  // namespace vantiro::transcribe
