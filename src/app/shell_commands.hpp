#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro {

// The commands of the shell itself: settings, the data folder, the system
// font list and the start-up handshake.
std::span<const Command> shell_commands();

}  // namespace vantiro
