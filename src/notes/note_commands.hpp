// The page's commands for notes, wiki-links and tags.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::notes {

std::span<const Command> note_commands();

}  // namespace vantiro::notes
