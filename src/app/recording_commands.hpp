#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro {

// The commands of the recording rows: list a note's recordings, delete one,
// fetch one's bytes for playback.
std::span<const Command> recording_commands();

}  // namespace vantiro
