#pragma once

#include "shell/app.hpp"

namespace vantiro {

// Prepares the process once, before any command is served: the splash
// watchdog, the data folder, the database, the managed states, the
// push-to-talk migration and the log folder's pruning. Throws AppError when
// the data folder or the database cannot be had; every other step logs its
// failure and start-up goes on.
void setup_app(shell::App& app);

}  // namespace vantiro
