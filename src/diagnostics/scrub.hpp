// The text scrubber: what the program wrote about itself is passed through
// `scrub_text` before it leaves the program (exported logs, the self-check),
// so the user's folders and any AI service key stay private.
//
//   notes folder → "[NOTES_DIR]" (and the name after it → "\<redacted>")
//   data folder  → "[DATA_DIR]"
//   home folder  → "~"
//   "sk-" keys   → "[REDACTED_KEY]"
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantiro::diagnostics {

// The folders to scrub, fixed for the whole process at start-up.
struct RedactionPaths {
  std::optional<std::string> notes_dir;
  std::optional<std::string> data_dir;
  std::optional<std::string> home_dir;
};

// The two folders as given (trailing separators dropped, so paths inside a
// folder stored with one still match) and the home folder: USERPROFILE when
// it is set and valid UTF-8, else HOME; none when the value is 3 bytes or
// shorter. Never fails.
RedactionPaths redaction_paths_with_home(std::optional<std::string> notes_dir,
                                         std::optional<std::string> data_dir);

// Stores the process's record. Only the first store counts; answers whether
// this one did.
bool store_redaction_paths(RedactionPaths paths);

// The stored record, or null before start-up stored one.
std::shared_ptr<const RedactionPaths> stored_redaction_paths();

// The text with every occurrence of the path replaced, compared without
// regard to case and with '/' and '\' alike; every other byte is kept.
std::string replace_path_ci(std::string_view text, std::string_view path,
                            std::string_view replacement);

// Scrubs with the stored record (before one is stored: the home folder only).
std::string scrub_text(std::string_view text);
// Scrubs with the given record.
std::string scrub_text(std::string_view text, const RedactionPaths& paths);

}  // namespace vantiro::diagnostics
