// Sharing a note: the desktop has no share sheet, so the note goes to the
// desktop portal's Email interface (subject = title, body = text), which asks
// the user's mail program to compose it. The text never appears on a command
// line.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "shell/router.hpp"

namespace vantiro::share {

inline constexpr std::chrono::seconds kShareTimeout{10};

class ShareTarget {
 public:
  virtual ~ShareTarget() = default;
  // Hands the note over; nothing on success, else the failure's description.
  virtual std::optional<std::string> share(const std::string& title, const std::string& text) = 0;
};

// The portal over the session bus.
std::shared_ptr<ShareTarget> make_portal_share_target();

// The recording stand-in when TARNWICK_SHARE_RECORD names a file: each share
// is appended to it as one JSON line {"title", "text"}. Null otherwise.
std::shared_ptr<ShareTarget> recording_share_target_from_env();

std::span<const Command> share_commands();

}  // namespace vantiro::share
