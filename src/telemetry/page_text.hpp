// Text that a page hands over, made fit for one log line.
#pragma once

#include <string>
#include <string_view>

namespace vantiro::telemetry {

inline constexpr size_t kMaxLoggedPageText = 200;

// At most `max_bytes` of the text (never cutting a character), with line
// breaks and other control characters escaped, so a page can neither flood
// the log nor forge lines in it. A cut text ends in "… (N bytes)".
std::string loggable_page_text(std::string_view text, size_t max_bytes = kMaxLoggedPageText);

}  // namespace vantiro::telemetry
