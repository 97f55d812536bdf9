/*
 * Turns a hotkey text into a modifier mask and one canonical key name, or throws a
 * ShortcutParseError. The parser cuts the text at each "+", trims and lowercases the piece, and
 * looks it up first among the modifiers, then among the keys. Once the whole text is read, it
 * checks that a key was named and that the combination may be taken from other applications.
 */
#include "hotkeys/shortcut.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace vantiro::hotkeys {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips spaces and tabs at both ends; a line end stays and makes the name unknown.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

using platform::kAlt;
using platform::kCtrl;
using platform::kShift;
using platform::kSuper;

std::optional<uint8_t> modifier_named(const std::string& name) {
  static const std::array<std::pair<std::string_view, uint8_t>, 10> kModifiers{{
      {"ctrl", kCtrl},
      {"control", kCtrl},
      {"shift", kShift},
      {"alt", kAlt},
      {"option", kAlt},
      {"super", kSuper},
      {"meta", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
      {"win", kSuper},
  }};
  for (const auto& [text, modifier] : kModifiers) {
    if (name == text) return modifier;
  }
  return std::nullopt;
}

// Named keys and the aliases that mean them.
std::optional<std::string> key_named(const std::string& name) {
  // The name must already be lowercase, as parse_shortcut passes it: "f" alone is the letter and
  // returns here.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return name;
  if (name.size() >= 2 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(c); })) {
    const int number = std::stoi(name.substr(1));
    // Rebuilding the name from the number drops leading zeros, so "f05" becomes "f5"; "f0" and
    // "f25" fall through to the table and are unknown.
    if (number >= 1 && number <= 24) return "f" + std::to_string(number);
  }
  static const std::vector<std::pair<std::string_view, std::string_view>> kKeys{
      {"space", "space"},
      {"enter", "enter"},
      {"return", "enter"},
      {"tab", "tab"},
      {"escape", "escape"},
      {"esc", "escape"},
      {"backspace", "backspace"},
      {"delete", "delete"},
      {"del", "delete"},
      {"insert", "insert"},
      {"home", "home"},
      {"end", "end"},
      {"pageup", "pageup"},
      {"pagedown", "pagedown"},
      {"up", "up"},
      {"down", "down"},
      {"left", "left"},
      {"right", "right"},
      {"arrowup", "up"},
      {"arrowdown", "down"},
      {"arrowleft", "left"},
      {"arrowright", "right"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"backquote", "grave"},
      {"grave", "grave"},
      {"semicolon", "semicolon"},
  };
  for (const auto& [alias, key] : kKeys) {
    if (name == alias) return std::string(key);
  }
  return std::nullopt;
}

// Expects a name from key_named, so the range needs no second check; the digit tells "f5" from the
// letter "f".
bool is_function_key(const std::string& key) {
  return key.size() >= 2 && key[0] == 'f' && std::isdigit(static_cast<unsigned char>(key[1]));
}

void require_held_modifier(const Shortcut& shortcut) {
  // Shift is missing from the mask: "shift+a" throws, while "shift+f5" passes on its key.
  if (shortcut.modifiers & (kCtrl | kAlt | kSuper) || is_function_key(shortcut.key)) return;
  throw UnheldKeyError("'" + shortcut.key +
                       "' needs ctrl, alt or super with it — only f1–f24 may stand alone, "
                       "since the hotkey is taken from every application");
}

}  // namespace

Shortcut parse_shortcut(std::string_view text) {
  if (trimmed(text).empty()) throw ShortcutParseError("the hotkey is empty");
  Shortcut shortcut;
  std::string_view rest = text;
  while (true) {
    const auto plus = rest.find('+');
    const std::string name = lower(trimmed(rest.substr(0, plus)));
    // Catches "ctrl++a" as well as a trailing "+", which leaves an empty rest for the last round.
    if (name.empty()) throw ShortcutParseError("empty name between '+' signs");
    if (auto modifier = modifier_named(name)) {
      // A repeated modifier changes nothing: "ctrl+control+a" equals "ctrl+a". A second key
      // throws, even the same one.
      shortcut.modifiers |= *modifier;
    } else if (auto key = key_named(name)) {
      if (!shortcut.key.empty()) {
        throw ShortcutParseError("more than one key ('" + shortcut.key + "' and '" + name + "')");
      }
      shortcut.key = *key;
    } else {
      throw ShortcutParseError("unknown key '" + name + "'");
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (shortcut.key.empty()) throw ShortcutParseError("no key besides the modifiers");
  // Runs after the check for a key, since its message quotes the key.
  require_held_modifier(shortcut);
  return shortcut;
}

}  // namespace vantiro::hotkeys
