// The page's speech-model commands: the catalogue, downloads and custom models.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::models {

std::span<const Command> model_commands();

}  // namespace vantiro::models
