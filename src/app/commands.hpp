#pragma once

#include "shell/router.hpp"

namespace vantiro {

// Every command the page can call, gathered from the modules that own them.
const CommandTable& command_table();

}  // namespace vantiro
