/*
 * Turns a stored note into a single request to the AI service and returns the answer with the
 * note's save time. A fixed table supplies the user text and system instruction for each action
 * name; the wrapped note is put into the former. Refusals are thrown before the request is sent.
 */
#include "ai/actions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "ai/client.hpp"
#include "ai/key.hpp"
#include "db/notes.hpp"
#include "lib/error.hpp"
#include "lib/text.hpp"
#include "shell/blocking_job.hpp"

namespace vantiro::ai {
namespace {

struct Action {
  std::string_view name;
  // A fmt format string checked only at run time, so a literal brace added to it must be doubled.
  std::string_view user_text;  // {} is the wrapped note
  std::string_view system;
};

constexpr std::array<Action, 3> kActions = {{
    {"summarize", "Summarize this note:\n\n{}",
     "You summarize personal notes. Reply with only the summary — no preamble, no headers. Use "
     "short markdown bullet points for multi-topic notes, or 2-3 plain sentences for single-topic "
     "notes. Preserve concrete details (names, dates, numbers, decisions)."},
    {"cleanup", "Clean up this transcript:\n\n{}",
     "You clean up raw speech-to-text transcripts inside personal notes. Fix punctuation, "
     "capitalization, and obvious mis-transcriptions; remove filler words (um, uh, you know) and "
     "false starts; break run-ons into sentences and paragraphs. Preserve the speaker's meaning, "
     "wording, and every factual detail. Reply with only the cleaned text — no preamble, no "
     "commentary."},
    {"suggest_tags", "Suggest tags for this note:\n\n{}",
     "You suggest tags for personal notes. Reply with only 3-6 lowercase tags, comma-separated, "
     "no '#' prefix, no other text. Prefer single words; use hyphens for multi-word tags."},
}};

constexpr std::string_view kActionModel = "claude-sonnet-4-6";
constexpr uint32_t kActionMaxTokens = 2048;
constexpr std::chrono::seconds kActionTimeout{120};

}  // namespace

std::string wrapped_note(std::string_view title, std::string_view content) {
  std::string wrapped = "<note title=\"";
  wrapped.append(title).append("\">\n").append(content).append("\n</note>");
  return wrapped;
}

ActionReply run_ai_action(shell::App& app, db::Db& db, std::string_view action,
                          const std::string& note_id) {
  std::string key = read_ai_key(db);
  // The lambda's scope ends the lock as soon as the row is copied out, before any of the slower
  // work.
  db::Note note = [&] {
    auto conn = db.lock();
    return db::get_note_row(*conn, note_id);
  }();
  // Trimming serves the test alone: a note of blanks and line feeds is refused even if it has a
  // title, but other content is sent untrimmed.
  if (trim_unicode(note.content).empty()) {
    throw AppError::msg("this note is empty — nothing to send");
  }
  std::string wrapped = wrapped_note(note.title, note.content);
  // The match is exact, so "Summarize" with a capital is unknown.
  auto found = std::find_if(kActions.begin(), kActions.end(),
                            [&](const Action& known) { return known.name == action; });
  if (found == kActions.end()) {
    throw AppError::msg(fmt::format("unknown AI action '{}'", action));
  }
  // The note is an argument and not part of the format, so braces in its text arrive unchanged.
  MessagesRequest request{
      .api_key = std::move(key),
      .model = std::string(kActionModel),
      .system = std::string(found->system),
      .user_text = fmt::format(fmt::runtime(found->user_text), wrapped),
      .timeout = kActionTimeout,
      .max_tokens = kActionMaxTokens,
  };
  // The job borrows the request by reference, so this frame must stay alive until the job has
  // finished.
  std::string text =
      shell::run_blocking(app, "AI request", [&] { return call_messages_api(request); });
  // The time comes from the row read before the call, so an edit saved while the service was
  // answering does not show in it.
  return {std::move(text), note.updated_at};
}

}  // namespace vantiro::ai
