#include "transcribe/engine.hpp"

#include <fmt/format.h>
#include <whisper.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "lib/error.hpp"
#include "lib/logging.hpp"
#include "transcribe/model_file.hpp"

namespace vantiro::transcribe {
namespace {

constexpr std::string_view kContextFailure = "Failed to create a new whisper context.";

// The library reports why a load failed only through its log. While a thread
// loads a model, its error lines are collected here.
thread_local std::string* t_error_capture = nullptr;
thread_local bool t_last_was_error = false;

void on_library_log(ggml_log_level level, const char* text, void*) {
  bool is_error =
      level == GGML_LOG_LEVEL_ERROR || (level == GGML_LOG_LEVEL_CONT && t_last_was_error);
  if (level != GGML_LOG_LEVEL_CONT) t_last_was_error = level == GGML_LOG_LEVEL_ERROR;
  if (level != GGML_LOG_LEVEL_WARN && !is_error) return;

  std::string_view line = text ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;
  static const auto log = logging::logger(logging::target::transcribe);
  log->debug("whisper: {}", line);
  if (is_error && t_error_capture) {
    if (!t_error_capture->empty()) *t_error_capture += "; ";
    *t_error_capture += line;
  }
}

void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(on_library_log, nullptr); });
}

// Flash attention stays on, as whisper.cpp has it by default: on the CPU it
// keeps the encoder's attention from building each head's full 1500 x 1500
// score matrix, which made our transcriptions about a quarter slower than the
// library's own whisper-cli with no change in the text.
whisper_context_params context_parameters() {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = true;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  return params;
}

struct StateDeleter {
  void operator()(whisper_state* state) const { whisper_free_state(state); }
};
using StatePtr = std::unique_ptr<whisper_state, StateDeleter>;

// Called by the engine, on the transcribing thread, with the number of
// segments that are new since its last call.
void on_new_segments(whisper_context*, whisper_state* state, int n_new, void* user_data) {
  const auto& sink = *static_cast<const SegmentSink*>(user_data);
  int total = whisper_full_n_segments_from_state(state);
  for (int i = std::max(0, total - n_new); i < total; ++i) {
    const char* text = whisper_full_get_segment_text_from_state(state, i);
    if (!text) continue;
    try {
      sink(text);
    } catch (...) {
      // A listener's failure must not unwind through the library.
    }
  }
}

whisper_full_params full_parameters(const DecodeSettings& settings) {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = settings.threads;
  params.language = settings.language ? settings.language->c_str() : nullptr;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  return params;
}

}  // namespace

LoadResult load_model_file(const std::filesystem::path& path) {
  route_library_log();
  if (auto problem = check_model_file(path)) return {nullptr, *problem};
  // The library loads such a model, then aborts the process in its first
  // transcription.
  if (auto problem = check_model_runnable(path)) return {nullptr, *problem, true};

  std::string errors;
  t_error_capture = &errors;
  whisper_context* raw =
      whisper_init_from_file_with_params_no_state(path.c_str(), context_parameters());
  t_error_capture = nullptr;
  if (!raw) return {nullptr, errors.empty() ? std::string(kContextFailure) : errors};
  return {ModelContext(raw, whisper_free), {}};
}

namespace {

// TARNWICK_TRANSCRIBE_THREADS (1-64) overrides the count: the engine's worker
// threads wait by spinning, so a machine running other heavy work (several
// test processes at once, say) is better served by fewer of them.
std::optional<int> thread_count_override() {
  const char* text = std::getenv("TARNWICK_TRANSCRIBE_THREADS");
  if (!text) return std::nullopt;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 64) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

DecodeSettings decode_settings_for(std::string_view model_id) {
  DecodeSettings settings;
  unsigned cores = std::thread::hardware_concurrency();
  settings.threads = cores == 0 ? 4 : static_cast<int>(std::min(cores, 8u));
  if (auto count = thread_count_override()) settings.threads = *count;
  if (model_id.size() >= 3 && model_id.substr(model_id.size() - 3) == ".en") {
    settings.language = "en";
  }
  return settings;
}

std::string engine_failure_text(int code) {
  switch (code) {
    case -2:
      return "Failed to calculate the spectrogram for some reason.";
    case -6:
      return "Failed to run the encoder.";
    case -8:
      return "Failed to run the decoder.";
    default:
      return fmt::format("Generic whisper error. Varies depending on the function. Error code: {}",
                         code);
  }
}

namespace {

bool on_abort_check(void* user_data) {
  const auto& should_abort = *static_cast<const AbortCheck*>(user_data);
  try {
    return should_abort();
  } catch (...) {
    return false;  // nothing may unwind through the library
  }
}

}  // namespace

std::vector<std::string> transcribe_with_context(whisper_context* context,
                                                 std::span<const float> samples,
                                                 const DecodeSettings& settings,
                                                 const SegmentSink& on_segment,
                                                 const AbortCheck& should_abort) {
  route_library_log();
  StatePtr state(whisper_init_state(context));
  if (!state) throw AppError::msg(fmt::format("whisper state error: {}", kContextFailure));
  if (samples.empty()) {
    throw AppError::msg("transcription failed: Input sample buffer was empty.");
  }

  whisper_full_params params = full_parameters(settings);
  if (on_segment) {
    params.new_segment_callback = on_new_segments;
    params.new_segment_callback_user_data = const_cast<SegmentSink*>(&on_segment);
  }
  if (should_abort) {
    params.abort_callback = on_abort_check;
    params.abort_callback_user_data = const_cast<AbortCheck*>(&should_abort);
  }
  int code = whisper_full_with_state(context, state.get(), params, samples.data(),
                                     static_cast<int>(samples.size()));
  if (code == -7) {
    // The library has freed the state itself on this path.
    (void)state.release();
  }
  if (code != 0) {
    throw AppError::msg(fmt::format("transcription failed: {}", engine_failure_text(code)));
  }

  std::vector<std::string> segments;
  int count = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < count; ++i) {
    if (const char* text = whisper_full_get_segment_text_from_state(state.get(), i)) {
      segments.emplace_back(text);
    }
  }
  return segments;
}

}  // namespace vantiro::transcribe
