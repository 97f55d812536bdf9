// The page's commands for the folder tree. A change of the tree moves the
// files of the notes below it.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::notes {

std::span<const Command> folder_commands();

}  // namespace vantiro::notes
