// AI actions: one note sent to the AI service with a fixed instruction
// ("summarize", "cleanup", "suggest_tags"); the answer goes back to the
// caller and the note itself is not changed here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "shell/app.hpp"

namespace vantiro::ai {

// The note as the service reads it: <note title="TITLE">, a line feed, the
// content, a line feed and </note>, both inserted verbatim.
std::string wrapped_note(std::string_view title, std::string_view content);

struct ActionReply {
  std::string text;             // the service's answer, trimmed, never empty
  int64_t note_updated_at = 0;  // when the note that was sent was last saved
};

// Checks the key, the note, its content and the action, in that order, then
// asks the service; `Db` is held only while the note is read, and the network
// call runs on the blocking pool.
ActionReply run_ai_action(shell::App& app, db::Db& db, std::string_view action,
                          const std::string& note_id);

}  // namespace vantiro::ai
