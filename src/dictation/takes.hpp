// Dictation takes: at most one in the whole process, whoever started it. The
// start procedure shared by the editor and push-to-talk, the stop and cancel
// signals, and the "dictation:state" event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace vantiro::dictation {

// What a starter asks for. Mode "note" (the editor's note; the page inserts
// the text), "inbox" (appended by the core) or "system" (the focused
// application, with the window that had the focus when the take began).
struct DictationRequest {
  std::string mode;
  std::optional<std::string> note_id;
  std::optional<std::string> target_app;
  std::optional<uint64_t> target_window;
  std::optional<uint32_t> target_pid;
  bool auto_stop = false;
  bool ptt = false;
};

// The managed state that delivers a "system" take's transcript into the
// focused application: the injection layer's, registered by the app, which
// builds on dictation and not the other way round.
struct SystemDelivery {
  std::function<void(shell::App& app, const std::string& text, const DictationRequest& request)>
      deliver;
};

// The settings a take reads when it starts.
struct TakeSettings {
  std::optional<std::string> mic_device;
  uint64_t vad_silence_ms = 1500;
  bool keep_audio = false;
};

inline constexpr const char* kNoModelText =
    "no speech model available — download one in Settings → Speech models";

// Registers the take, emits "recording" and starts its worker on the blocking
// pool. Throws AppError::msg: no active model, or a take already running.
void begin_dictation(shell::App& app, const DictationRequest& request);

// Sends stop to the registered take; with `ptt_only`, only to a take that
// push-to-talk started.
void request_stop(shell::App& app, bool ptt_only);
void request_cancel(shell::App& app);

// True while a take is registered.
bool take_running(shell::App& app);

// {state, mode, note_id (left out when none), error (only for "error")}.
void emit_dictation_state(shell::App& app, std::string_view state, const std::string& mode,
                          const std::optional<std::string>& note_id,
                          const std::optional<std::string>& error = std::nullopt);

}  // namespace vantiro::dictation
