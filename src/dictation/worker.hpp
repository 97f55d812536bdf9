// The worker of one take: records (or plays the test microphone), resamples,
// transcribes, delivers by mode, keeps the recording when asked, and always
// ends by removing the take's registration and emitting its last state.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "audio/capture.hpp"
#include "dictation/stop_channel.hpp"
#include "dictation/takes.hpp"
#include "shell/app.hpp"

namespace vantiro::dictation {

struct DictationJob {
  StopReceiver stop;
  std::string model_id;
  DictationRequest request;
  TakeSettings settings;
};

// Runs the job on the blocking pool; a job that cannot be started ends its
// take with the error at once.
void start_worker(shell::App& app, DictationJob job);

// The whole take, on the calling thread. Never throws.
void run_dictation(shell::App& app, DictationJob& job);

// Removes the registration, then emits "idle", or "error" with the text.
void finish_take(shell::App& app, const DictationJob& job, const std::optional<std::string>& error);

// The simulated microphone: plays the samples in real time, 50 ms a tick,
// level 0.2, until stopped, auto-stopped after `vad_silence_ms` past the end,
// or the 300-second cap.
audio::CapturedAudio play_fake_microphone(std::span<const float> samples,
                                          const audio::StopPoll& poll_stop,
                                          const audio::LevelSink& on_level, bool auto_stop,
                                          uint64_t vad_silence_ms);

inline constexpr const char* kTooShortText = "recording too short — nothing to transcribe";
inline constexpr const char* kNoMicrophoneText =
    "no microphone found — check that a recording device is connected and allowed";

}  // namespace vantiro::dictation
