/*
 * Delivers a finished transcript to the application it was spoken for and reports how that went.
 * The steps run from waiting for released modifiers, through refocusing, to typing or pasting; a
 * Refused thrown on the way carries its reason to deliver, which falls back to the clipboard. If
 * that fails too, the text goes to the Inbox note. The steps block the calling thread with sleeps,
 * up to several seconds in all.
 */
#include "inject/inject.hpp"

#include <thread>

#include "db/database.hpp"
#include "db/settings.hpp"
#include "dictation/inbox.hpp"
#include "dictation/recordings.hpp"
#include "inject/desktop.hpp"
#include "inject/pill.hpp"
#include "lib/error.hpp"
#include "lib/logging.hpp"

namespace vantiro::inject {
namespace {

using namespace std::chrono_literals;
using platform::InputDesktop;
using platform::TypedKey;

// The number of keys sent in one call; a refusal is noticed after at most this many.
constexpr size_t kBatch = 32;

const auto& log() {
  static const auto logger = logging::logger(logging::target::inject);
  return logger;
}

// Stays inside this namespace: deliver catches it and turns its text into the outcome's reason.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes one UTF-8 character (the text is valid UTF-8: it is ours).
char32_t next_character(std::string_view text, size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, extra is 2 and the mask 0x0F,
  // giving 2, then 0x82, then 0x20AC.
  char32_t c = lead & (0x3F >> extra);
  for (int k = 0; k < extra && i < text.size(); ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  return c;
}

std::string injection_method(shell::App& app) {
  // The lock ends with this function, so the database is free again before deliver starts its
  // waits and before the Inbox note is written.
  auto locked = app.try_state<db::Db>()->lock();
  auto method = db::get_setting(*locked, "injection_method");
  return method && method->is_string() ? method->get<std::string>() : "auto";
}

// Modifiers still held from the hotkey would turn typed letters into shortcuts. After three
// seconds delivery goes on even if one is still down.
void wait_for_modifiers(InputDesktop& desktop) {
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < 3s && desktop.modifiers_held()) {
    std::this_thread::sleep_for(25ms);
  }
}

// Brings the target back to the front when the focus moved; throws Refused
// with the reason when it stays elsewhere.
void refocus(InputDesktop& desktop, const dictation::DictationRequest& request) {
  // Without a known target there is nothing to compare, and the text goes to whatever has the
  // focus.
  if (!request.target_app || !request.target_pid) return;
  auto is_target = [&](const std::optional<platform::FocusedApp>& focused) {
    return focused && focused->pid == *request.target_pid;
  };
  if (is_target(desktop.focused_app())) return;
  if (request.target_window && desktop.window_exists(*request.target_window)) {
    desktop.activate_window(*request.target_window);
  }
  // Gives the window manager time to move the focus. The pid is compared, so another window of the
  // same application will do.
  std::this_thread::sleep_for(80ms);
  if (!is_target(desktop.focused_app())) {
    throw Refused("the focus moved away from " + *request.target_app + " while transcribing");
  }
}

void type_text(InputDesktop& desktop, const std::string& text) {
  const auto keys = keys_for(text);
  for (size_t first = 0; first < keys.size(); first += kBatch) {
    const auto batch = std::span(keys).subspan(first, std::min(kBatch, keys.size() - first));
    // A short count means the desktop stopped taking keys; batches before this one have already
    // been typed.
    if (desktop.type_keys(batch) < batch.size()) throw Refused(kBlockedText);
    std::this_thread::sleep_for(5ms);
  }
}

// Puts the saved text back. The paste is served from our clipboard only when
// the application asks for it, so the old text waits until it has, or until a
// bounded time passed. A failed restore is tried again; the clipboard then
// still holds the transcript, never nothing.
void restore_clipboard(InputDesktop& desktop, const std::optional<std::string>& saved) {
  std::this_thread::sleep_for(250ms);
  // With no text saved there is nothing to put back, and the transcript stays on the clipboard.
  if (!saved) return;
  desktop.wait_clipboard_fetched(2s);
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      desktop.set_clipboard_text(*saved);
      return;
    } catch (const platform::DesktopError& error) {
      log()->warn("clipboard not restored: {}", error.what());
      std::this_thread::sleep_for(50ms);
    }
  }
}

void paste_text(InputDesktop& desktop, const std::string& text) {
  // Must be read before the transcript overwrites it.
  const auto saved = desktop.clipboard_text();
  try {
    desktop.set_clipboard_text(text);
  } catch (const platform::DesktopError& error) {
    throw Refused(error.what());
  }
  // A refused paste skips the restore: deliver then puts the transcript on the clipboard for the
  // user to paste by hand.
  if (!desktop.send_paste()) throw Refused(kBlockedText);
  // A restore that fails three times is only logged; the text was pasted, so the outcome remains
  // "injected".
  restore_clipboard(desktop, saved);
}

Outcome fallback_to_clipboard(InputDesktop* desktop, const std::string& text,
                              const std::string& reason) {
  if (!desktop) return {"failed", reason + "; clipboard: no clipboard on this system"};
  try {
    desktop->set_clipboard_text(text);
    return {"clipboard", reason};
  } catch (const platform::DesktopError& error) {
    return {"failed", reason + "; clipboard: " + error.what()};
  }
}

Outcome deliver(InputDesktop* desktop, const std::string& method, const std::string& text,
                const dictation::DictationRequest& request) {
  if (!desktop) return fallback_to_clipboard(nullptr, text, "no desktop to type into");
  wait_for_modifiers(*desktop);
  try {
    refocus(*desktop, request);
    // Any setting other than "type" and "paste" acts as "auto": typing first, then pasting.
    if (method != "paste") {
      try {
        type_text(*desktop, text);
        return {"injected", "type"};
      } catch (const Refused&) {
        // Leaves the inner handler for the outer one, so "type" skips the paste and ends at the
        // clipboard fallback.
        if (method == "type") throw;
      }
    }
    paste_text(*desktop, text);
    return {"injected", "paste"};
  } catch (const Refused& refused) {
    return fallback_to_clipboard(desktop, text, refused.what());
  }
}

// An AppError is logged here, so the "dictation:done" event still goes out when the note cannot be
// written.
void keep_in_inbox(shell::App& app, const std::string& text) {
  try {
    const auto inbox = dictation::ensure_inbox_note(*app.try_state<db::Db>());
    dictation::append_transcript(app, inbox, text);
  } catch (const AppError& error) {
    log()->warn("transcript not kept in the Inbox: {}", error.display());
  }
}

}  // namespace

std::vector<TypedKey> keys_for(std::string_view text) {
  std::vector<TypedKey> keys;
  // The loop has no step of its own, since next_character moves i past the bytes it read.
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_character(text, i);
    if (c == '\r') {
      if (i < text.size() && text[i] == '\n') ++i;
      keys.push_back({TypedKey::Enter});
    } else if (c == '\n') {
      keys.push_back({TypedKey::Enter});
    } else if (c == '\t') {
      keys.push_back({TypedKey::Tab});
    } else {
      keys.push_back({TypedKey::Character, c});
    }
  }
  return keys;
}

Json Outcome::to_json() const {
  if (kind == "injected") return {{"kind", kind}, {"method", detail}};
  return {{"kind", kind}, {"reason", detail}};
}

Outcome inject_transcript(shell::App& app, const std::string& text,
                          const dictation::DictationRequest& request) {
  const auto desktop = input_desktop(app);
  const auto outcome = deliver(desktop.get(), injection_method(app), text, request);
  // A "clipboard" outcome is not copied to the Inbox, as the user can still paste the text.
  if (outcome.kind == "failed") keep_in_inbox(app, text);
  app.emit("dictation:done", Json{{"mode", "system"},
                                  {"text", text},
                                  {"outcome", outcome.to_json()},
                                  {"target", optional_json(request.target_app)}});
  hide_pill_later(app);
  return outcome;
}

}  // namespace vantiro::inject
