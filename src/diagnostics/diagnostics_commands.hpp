// The commands of the Diagnostics section: `export_logs` and `run_diagnostics`.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::diagnostics {

std::span<const Command> diagnostics_commands();

}  // namespace vantiro::diagnostics
