// The page's commands for the notes folder and image attachments.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::vault {

std::span<const Command> vault_commands();

}  // namespace vantiro::vault
