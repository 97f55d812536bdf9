#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::dictation {

// list_audio_devices, start_dictation, stop_dictation, cancel_dictation,
// set_active_note and retranscribe_recording.
std::span<const Command> dictation_commands();

// The transcript of a stored recording with the active model; records the
// model in the row. Blocks (call it from a task). Throws AppError.
std::string retranscribe_recording(shell::App& app, const std::string& recording_id);

}  // namespace vantiro::dictation
