// Delivery of a push-to-talk transcript into the application that had the
// focus when the hotkey went down: typed, or pasted through the clipboard,
// else left on the clipboard, else appended to the Inbox note.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dictation/takes.hpp"
#include "lib/json.hpp"
#include "platform/input_desktop.hpp"
#include "shell/app.hpp"

namespace vantiro::inject {

// The keys that type the text: a line feed, a CR LF pair or a lone CR is one
// Enter, a tab is Tab, every other character itself.
std::vector<platform::TypedKey> keys_for(std::string_view text);

// {"kind": "injected", "method"} | {"kind": "clipboard"|"failed", "reason"}.
struct Outcome {
  std::string kind;
  std::string detail;  // the method, or the reason
  Json to_json() const;
};

// Delivers with the desktop (none: nothing can be typed or pasted), emits
// "dictation:done" {mode "system", text, outcome, target} and closes the pill
// 2.6 seconds later. Never fails.
Outcome inject_transcript(shell::App& app, const std::string& text,
                          const dictation::DictationRequest& request);

inline constexpr const char* kBlockedText =
    "keystrokes were blocked — the target app may be running as administrator";

}  // namespace vantiro::inject
