// The page's commands for the trash. A trashed note's file moves into
// ".trash"; a purge removes the files of the notes it deletes before their
// rows go.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::notes {

std::span<const Command> trash_commands();

}  // namespace vantiro::notes
