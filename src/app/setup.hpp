#pragma once

#include "db/sqlite.hpp"
#include "shell/app.hpp"

namespace vantiro {

// Prepares the process once, before any command is served: the splash
// watchdog, the data folder, the database, the managed states, the
// push-to-talk migration and the log folder's pruning. Throws AppError when
// the data folder or the database cannot be had; every other step logs its
// failure and start-up goes on.
void setup_app(shell::App& app);

// The managed states the commands work with, the database first. The
// microphone's device list is not among them: setup adds the real one, and
// tests in the process stand in their own.
void register_command_states(shell::App& app, db::Connection conn);

}  // namespace vantiro
