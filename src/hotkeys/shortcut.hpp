// Hotkey texts: modifier and key names joined by "+", such as
// "ctrl+shift+space". Names are case-insensitive.
#pragma once

#include <stdexcept>
#include <string_view>

#include "platform/global_shortcuts.hpp"

namespace vantiro::hotkeys {

using Shortcut = platform::KeyCombo;

class ShortcutParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ShortcutParseError with a message such as "unknown key 'foo'".
Shortcut parse_shortcut(std::string_view text);

}  // namespace vantiro::hotkeys
