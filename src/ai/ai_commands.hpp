// The commands of the AI service: `ai_available`, `ai_action` and
// `ai_suggest_and_set_tags`.
#pragma once

#include <span>

#include "shell/router.hpp"

namespace vantiro::ai {

std::span<const Command> ai_commands();

}  // namespace vantiro::ai
