#include "dictation/worker.hpp"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>

#include "audio/resample.hpp"
#include "audio/wav.hpp"
#include "db/database.hpp"
#include "dictation/inbox.hpp"
#include "dictation/recordings.hpp"
#include "dictation/state.hpp"
#include "lib/crash_point.hpp"
#include "lib/error.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "transcribe/transcriber.hpp"

namespace vantiro::dictation {
namespace {

const auto& log() {
  static const auto logger = logging::logger(logging::target::audio);
  return logger;
}

constexpr size_t kMinSamples = 4800;  // 300 ms at 16 kHz
constexpr const char* kNoteGoneText = "the note was deleted before its transcript arrived";

std::optional<std::string> fake_microphone_path() {
  const char* value = std::getenv("TARNWICK_FAKE_MIC");
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

platform::InputDevice choose_device(platform::AudioInput& input,
                                    const std::optional<std::string>& preferred) {
  if (preferred) {
    try {
      for (auto& device : input.input_devices()) {
        if (!device.name.empty() && device.name == *preferred) return device;
      }
    } catch (const platform::AudioFault&) {
      // Falls back to the default device below.
    }
    log()->warn("preferred microphone '{}' not found, falling back to default", *preferred);
  }
  auto fallback = input.default_input_device();
  if (!fallback) throw AppError::msg(kNoMicrophoneText);
  return *fallback;
}

audio::CapturedAudio record(shell::App& app, DictationJob& job) {
  // Quitting cancels the take: the microphone closes at the next tick, and
  // nothing heard is transcribed or kept.
  audio::StopPoll poll = [&app, &job]() -> std::optional<bool> {
    if (app.shutting_down()) return true;
    return job.stop.poll();
  };
  audio::LevelSink level = [&app](float value) {
    app.emit("audio:level", Json{{"level", static_cast<double>(value)}});
  };
  const auto& settings = job.settings;
  if (auto path = fake_microphone_path()) {
    const auto samples = audio::read_recording_samples(*path);
    return play_fake_microphone(samples, poll, level, job.request.auto_stop,
                                settings.vad_silence_ms);
  }
  auto& input = audio::audio_input(app);
  const auto device = choose_device(input, settings.mic_device);
  return audio::capture_microphone(input, device, poll, level, job.request.auto_stop,
                                   settings.vad_silence_ms);
}

bool note_exists(shell::App& app, const std::string& id) {
  auto locked = app.try_state<db::Db>()->lock();
  return locked
      ->query_optional<bool>(
          "SELECT 1 FROM notes WHERE id = ?1", [](const db::Row&) { return true; }, id)
      .has_value();
}

// The note a note or Inbox take's transcript and recording belong to. A note
// that is gone (an id that names no note, or one purged during the take)
// gives way to the Inbox note, so the user's words still land somewhere; the
// reason goes to the page in the done event's outcome.
class TakeTarget {
 public:
  explicit TakeTarget(shell::App& app, const DictationRequest& request) : app_(app) {
    if (request.note_id) {
      note_ = request.note_id;
      if (!note_exists(app, *note_)) move_to_inbox();
    } else if (request.mode == "inbox") {
      note_ = ensure_inbox_note(*app.try_state<db::Db>());
    }
  }

  const std::optional<std::string>& note() const { return note_; }
  bool moved_to_inbox() const { return outcome_.has_value(); }

  // Runs `step` on the note. When it fails because the note went away
  // meanwhile, the step is run again on the Inbox note; any other failure is
  // thrown on.
  template <class Step>
  void apply(Step&& step) {
    try {
      step(*note_);
    } catch (const AppError&) {
      if (note_exists(app_, *note_)) throw;
      move_to_inbox();
      step(*note_);
    }
  }

  // Checks that the note is still there before the transcript goes to it.
  void confirm() {
    if (note_ && !note_exists(app_, *note_)) move_to_inbox();
  }

  // {"kind": "inbox", "reason"} once the transcript went to the Inbox.
  const std::optional<Json>& outcome() const { return outcome_; }

 private:
  void move_to_inbox() {
    log()->warn("note {} is gone: the take goes to the Inbox note", *note_);
    note_ = ensure_inbox_note(*app_.try_state<db::Db>());
    outcome_ = Json{{"kind", "inbox"}, {"reason", kNoteGoneText}};
  }

  shell::App& app_;
  std::optional<std::string> note_;
  std::optional<Json> outcome_;
};

// The recording of a take with keep_audio on. Its file is written before the
// transcription, so the audio survives a failed transcription; its row follows
// the transcript, or the failure. A file is kept only with its row: one never
// recorded (the take failed otherwise) goes with this object, and a recording
// that cannot be kept never costs the take its words.
class KeptRecording {
 public:
  KeptRecording(const std::string& note_id, std::span<const float> samples)
      : sample_count_(samples.size()) {
    try {
      path_ = write_recording_file(note_id, samples);
      crash_point("dictation.recording-written");
    } catch (const AppError& error) {
      write_error_ = error;
    }
  }
  ~KeptRecording() { remove_file(); }
  KeptRecording(const KeptRecording&) = delete;
  KeptRecording& operator=(const KeptRecording&) = delete;

  // Stores the row; answers why the recording could not be kept (its file is
  // then gone), or none.
  std::optional<AppError> record(shell::App& app, TakeTarget& target, const std::string& model_id) {
    if (write_error_) return write_error_;
    try {
      target.apply([&](const std::string& note_id) {
        insert_recording_row(app, note_id, path_, model_id, sample_count_);
      });
    } catch (const AppError& error) {
      remove_file();
      return error;
    }
    path_.clear();  // the row holds it now
    return std::nullopt;
  }

 private:
  void remove_file() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    path_.clear();
  }

  size_t sample_count_;
  std::filesystem::path path_;
  std::optional<AppError> write_error_;
};

// Steps after capture; throws AppError for the take's error state.
void transcribe_and_deliver(shell::App& app, DictationJob& job, audio::CapturedAudio captured) {
  const auto samples = audio::resample_to_16k(captured.samples, captured.sample_rate);
  captured.samples = {};
  if (samples.size() < kMinSamples) throw AppError::msg(kTooShortText);

  const auto& request = job.request;
  emit_dictation_state(app, "transcribing", request.mode, request.note_id);
  const transcribe::SegmentTarget segments{request.mode, request.note_id};
  if (request.mode == "system") {
    const auto text = transcribe::transcribe_samples(app, job.model_id, samples, segments);
    auto delivery = app.try_state<SystemDelivery>();
    if (!delivery) throw std::logic_error("no delivery into other applications is registered");
    delivery->deliver(app, text, request);
    return;
  }

  TakeTarget target(app, request);
  std::optional<KeptRecording> kept;
  if (job.settings.keep_audio && target.note()) kept.emplace(*target.note(), samples);

  std::string text;
  try {
    text = transcribe::transcribe_samples(app, job.model_id, samples, segments);
  } catch (const AppError&) {
    if (kept) {
      if (auto failure = kept->record(app, target, job.model_id)) {
        log()->warn("the recording of a failed take was not kept: {}", failure->display());
      }
    }
    throw;
  }
  // The page inserts a note take's text itself, unless its note is gone.
  target.confirm();
  if (request.mode == "inbox" || target.moved_to_inbox()) {
    target.apply([&](const std::string& note_id) { append_transcript(app, note_id, text); });
  }
  std::optional<AppError> not_kept;
  if (kept) not_kept = kept->record(app, target, job.model_id);
  Json done{{"noteId", optional_json(target.note())}, {"mode", request.mode}, {"text", text}};
  if (target.outcome()) done["outcome"] = *target.outcome();
  if (not_kept) {
    // The words still go out; the page tells the user the audio is not kept.
    log()->warn("the recording of a take was not kept: {}", not_kept->display());
    done["warning"] = "the recording was not kept: " + not_kept->display();
  }
  app.emit("dictation:done", done);
}

}  // namespace

audio::CapturedAudio play_fake_microphone(std::span<const float> samples,
                                          const audio::StopPoll& poll_stop,
                                          const audio::LevelSink& on_level, bool auto_stop,
                                          uint64_t vad_silence_ms) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  log()->info("fake mic: start len={} auto_stop={} vad={}ms", samples.size(), auto_stop,
              vad_silence_ms);
  const auto started = Clock::now();
  std::optional<Clock::time_point> ended;
  bool cancelled = false;
  uint64_t cursor = 0;
  auto elapsed_ms = [&] {
    return static_cast<uint64_t>(duration_cast<milliseconds>(Clock::now() - started).count());
  };
  while (true) {
    std::this_thread::sleep_for(audio::kTick);
    const uint64_t elapsed = elapsed_ms();
    if (auto stop = poll_stop()) {
      cancelled = *stop;
      break;
    }
    cursor = elapsed * 16;
    on_level(0.2f);
    if (auto_stop && cursor >= samples.size()) {
      if (!ended) ended = Clock::now();
      const auto quiet = duration_cast<milliseconds>(Clock::now() - *ended).count();
      if (static_cast<uint64_t>(quiet) >= vad_silence_ms) break;
    }
    if (elapsed_ms() >= static_cast<uint64_t>(milliseconds(audio::kTakeCap).count())) break;
  }
  log()->info("fake mic: end cursor={} cancelled={} elapsed={}ms", cursor, cancelled, elapsed_ms());
  const auto kept = std::min<uint64_t>(cursor, samples.size());
  return {{samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(kept)},
          audio::kTargetRate,
          cancelled};
}

void run_dictation(shell::App& app, DictationJob& job) {
  std::optional<std::string> error;
  try {
    // Before the microphone opens: a model the engine cannot run ends the take at once.
    transcribe::ensure_model_can_run(app, job.model_id);
    auto captured = record(app, job);
    if (!captured.cancelled) transcribe_and_deliver(app, job, std::move(captured));
  } catch (const AppError& failure) {
    error = failure.display();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& failure) {
    error = failure.what();
  } catch (...) {
    error = "dictation failed";
  }
  finish_take(app, job, error);
}

void finish_take(shell::App& app, const DictationJob& job,
                 const std::optional<std::string>& error) {
  if (auto state = app.try_state<DictationState>()) {
    std::lock_guard lock(state->mutex);
    state->take.reset();
  }
  emit_dictation_state(app, error ? "error" : "idle", job.request.mode, job.request.note_id, error);
}

namespace {

// The job on its way to a worker thread. A pool that drops it unrun (it was
// shut down) still ends the take, so no registration outlives its take.
class PendingTake {
 public:
  PendingTake(shell::App& app, DictationJob job)
      : app_(app.weak_from_this()), job_(std::move(job)) {}
  ~PendingTake() {
    if (ran_) return;
    if (auto app = app_.lock()) finish_take(*app, job_, "the dictation worker could not start");
  }
  PendingTake(const PendingTake&) = delete;
  PendingTake& operator=(const PendingTake&) = delete;

  // The worker holds no reference of its own: the last one dropped on a pool
  // thread would make the application join that thread from itself.
  void run() {
    ran_ = true;
    shell::App* app = app_.lock().get();
    if (app) run_dictation(*app, job_);
  }

 private:
  std::weak_ptr<shell::App> app_;
  DictationJob job_;
  bool ran_ = false;
};

}  // namespace

void start_worker(shell::App& app, DictationJob job) {
  auto pending = std::make_shared<PendingTake>(app, std::move(job));
  try {
    app.blocking().post([pending] { pending->run(); });
  } catch (const std::exception& failure) {
    // `pending` ends the take as it goes.
    logging::logger(logging::target::audio)
        ->warn("dictation worker not started: {}", failure.what());
  }
}

}  // namespace vantiro::dictation
