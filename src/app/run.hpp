#pragma once

namespace vantiro {

// Assembles the shell, runs setup and serves the page until the application
// exits. Answers the process's exit code.
int run(int argc, char** argv);

}  // namespace vantiro
