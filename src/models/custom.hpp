// Custom models: a whisper.cpp model file the user already has, copied into
// the custom folder once the library has proved it can load the copy and
// its tensors are of types the engine can run.
#pragma once

#include <filesystem>
#include <string>

#include "shell/app.hpp"

namespace vantiro::models {

// Copies the file at `path` into the custom folder under its own name and
// answers its custom id ("custom:" + name). Blocks; run on the async runtime,
// it hands the copy and the trial load to the blocking pool. Throws AppError.
std::string add_custom_model(shell::App& app, const std::string& path);

// Copies `source` to `temporary`, loads the copy, and moves it to
// `destination` unless something is there by then. The temporary copy is
// removed on every failure. Throws AppError.
void validate_and_copy_custom_model(const std::filesystem::path& source,
                                    const std::filesystem::path& temporary,
                                    const std::filesystem::path& destination,
                                    const std::string& name);

}  // namespace vantiro::models
