// The command `auto_title_note`.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::title {

std::span<const Command> title_commands();

}  // namespace vantiro::title
