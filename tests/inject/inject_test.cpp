/*
 * Drives inject_transcript against a scripted desktop and an in-process app, then compares the
 * outcome it returns, the desktop calls recorded on the way and the events the app emitted. The
 * fixture holds the app, its temporary home and the current desktop; use() swaps in a newly
 * scripted desktop, so recorded calls and clipboard text do not carry over from one script to the
 * next. The deliveries walk down the fallbacks: typing, pasting, leaving the text on the clipboard
 * and, last, saving it in the inbox note.
 */
#include "inject/inject.hpp"

#include <gtest/gtest.h>

#include "inject/desktop.hpp"
#include "inject/scripted_desktop.hpp"
#include "support/in_process_app.hpp"
#include "support/temp_home.hpp"

namespace vantiro::inject {
namespace {

using platform::FocusedApp;
using platform::TypedKey;

TEST(KeysFor, LineBreaksBecomeEnterAndTabsTab) {
  const TypedKey enter{TypedKey::Enter}, tab{TypedKey::Tab};
  auto c = [](char32_t ch) { return TypedKey{TypedKey::Character, ch}; };
  // A carriage return with its line feed gives one Enter, not two; the next case shows that either
  // of them alone gives one as well.
  EXPECT_EQ(keys_for("a\r\nb\tc"), (std::vector<TypedKey>{c('a'), enter, c('b'), tab, c('c')}));
  EXPECT_EQ(keys_for("a\rb\n"), (std::vector<TypedKey>{c('a'), enter, c('b'), enter}));
  // One key stands for one code point, not one byte: the two characters take two and four bytes in
  // UTF-8 but give two keys.
  EXPECT_EQ(keys_for("é😀"), (std::vector<TypedKey>{c(U'é'), c(U'😀')}));
  EXPECT_TRUE(keys_for("").empty());
}

class Delivery : public ::testing::Test {
 protected:
  const FocusedApp editor{"editor", 77, 4242};

  // The desktop is set on the backend that try_state returns, so a second call in the same test
  // reaches the backend the app really holds.
  void use(DesktopScript script) {
    desktop = std::make_shared<ScriptedDesktop>(std::move(script));
    process.app().manage(std::make_shared<DesktopBackend>());
    process.app().try_state<DesktopBackend>()->desktop = desktop;
  }
  // The target is the editor's name, window and pid; the first field comes back as "mode" in the
  // dictation:done event, the name as "target".
  dictation::DictationRequest request() const {
    return {"system", std::nullopt, editor.name, editor.window, editor.pid, false, true};
  }
  // A failed ASSERT here leaves only this helper, so the calling test would still run on after it.
  void method(const std::string& value) {
    ASSERT_TRUE(process.invoke("set_setting", {{"key", "injection_method"}, {"value", value}}).ok);
  }
  // The names of the recorded calls, in order.
  std::vector<std::string> call_names() const {
    std::vector<std::string> names;
    for (auto& call : desktop->calls()) {
      // Modifier polls are left out, so the expected lists do not depend on how often the keys
      // were polled.
      if (call["call"] != "modifiers_held") names.push_back(call["call"]);
    }
    return names;
  }
  // Gives the latest event, or a null Json when none was emitted.
  Json done() const {
    auto events = process.events("dictation:done");
    return events.empty() ? Json() : events.back();
  }

  // Declared before the app, so it is created first and is still there while the app is destroyed.
  test::TempHome home;
  test::InProcessApp process;
  std::shared_ptr<ScriptedDesktop> desktop;
};

TEST_F(Delivery, TypesInBatchesOfThirtyTwoAfterTheModifiersAreUp) {
  use({.focused = editor, .modifier_polls_held = 3});
  const std::string text(70, 'x');
  auto outcome = inject_transcript(process.app(), text, request());
  EXPECT_EQ(outcome.to_json(), Json({{"kind", "injected"}, {"method", "type"}}));
  std::vector<size_t> batches;
  int modifier_polls = 0;
  for (auto& call : desktop->calls()) {
    if (call["call"] == "type_keys") batches.push_back(call["keys"].size());
    if (call["call"] == "modifiers_held") ++modifier_polls;
  }
  // 70 characters make two full batches of 32 and a rest of 6.
  EXPECT_EQ(batches, (std::vector<size_t>{32, 32, 6}));
  // Three polls find the modifiers held and the fourth finds them up. A total of four also shows
  // that they are not polled again between batches.
  EXPECT_EQ(modifier_polls, 4);
  EXPECT_EQ(done(), (Json{{"mode", "system"},
                          {"text", text},
                          {"outcome", {{"kind", "injected"}, {"method", "type"}}},
                          {"target", "editor"}}));
}

TEST_F(Delivery, RefocusesTheTargetOrFallsBackToTheClipboard) {
  const FocusedApp other{"browser", 5, 99};
  // Window 77 is the editor's, so it exists and can be activated. The second focused_app call in
  // the expected list checks that the activation worked before any key is sent.
  use({.focused = other, .focused_after_activate = editor, .windows = {77}});
  EXPECT_EQ(inject_transcript(process.app(), "hi", request()).kind, "injected");
  EXPECT_EQ(call_names(),
            (std::vector<std::string>{"focused_app", "window_exists", "activate_window",
                                      "focused_app", "type_keys"}));

  use({.focused = other, .windows = {}});  // the target window is gone
  auto outcome = inject_transcript(process.app(), "hi", request());
  EXPECT_EQ(outcome.to_json(),
            Json({{"kind", "clipboard"},
                  {"reason", "the focus moved away from editor while transcribing"}}));
  EXPECT_EQ(desktop->clipboard(), "hi");
}

TEST_F(Delivery, BlockedTypingFollowsTheMethod) {
  struct Case {
    std::string method;
    Json outcome;
  };
  const Case cases[] = {
      {"type", {{"kind", "clipboard"}, {"reason", kBlockedText}}},
      {"auto", {{"kind", "injected"}, {"method", "paste"}}},
  };
  // The auto case has to stay last: the checks after the loop read the desktop that the last pass
  // installed.
  for (const auto& c : cases) {
    method(c.method);
    // Typing stops after 3 of the 13 characters. With "type" the text then goes to the clipboard;
    // with "auto" it is pasted.
    use({.focused = editor, .keys_accepted = 3, .clipboard = "user's text"});
    EXPECT_EQ(inject_transcript(process.app(), "a longer text", request()).to_json(), c.outcome)
        << c.method;
  }
  // The paste restored the user's text only once the target had fetched ours.
  EXPECT_EQ(call_names(), (std::vector<std::string>{
                              "focused_app", "type_keys", "clipboard_text", "set_clipboard_text",
                              "send_paste", "wait_clipboard_fetched", "set_clipboard_text"}));
  EXPECT_EQ(desktop->clipboard(), "user's text");
}

TEST_F(Delivery, AFailedRestoreNeverLeavesTheClipboardEmpty) {
  method("paste");
  // Write 0 is the transcript; the restore is tried up to three times.
  use({.focused = editor, .clipboard = "saved", .busy_sets = {1}});
  // Write 1, the first try at restoring, is busy and write 2 succeeds.
  EXPECT_EQ(inject_transcript(process.app(), "words", request()).detail, "paste");
  EXPECT_EQ(desktop->clipboard(), "saved");

  // Now all three tries fail. The paste itself worked, so the outcome stays the same, and the
  // transcript remains on the clipboard.
  use({.focused = editor, .clipboard = "saved", .busy_sets = {1, 2, 3}});
  EXPECT_EQ(inject_transcript(process.app(), "words", request()).detail, "paste");
  EXPECT_EQ(desktop->clipboard(), "words");

  // A refused paste must not be followed by a restore: the outcome promises that the transcript is
  // on the clipboard.
  use({.focused = editor, .paste_refused = true, .clipboard = "saved"});
  auto outcome = inject_transcript(process.app(), "words", request());
  EXPECT_EQ(outcome.to_json(), Json({{"kind", "clipboard"}, {"reason", kBlockedText}}));
  EXPECT_EQ(desktop->clipboard(), "words");
}

TEST_F(Delivery, WhenEvenTheClipboardFailsTheInboxKeepsTheText) {
  method("paste");
  use({.focused = editor, .clipboard_always_busy = true});
  auto outcome = inject_transcript(process.app(), "remember this", request());
  // The reason joins two failures: that of the paste and, after "clipboard: ", that of the
  // fallback.
  EXPECT_EQ(outcome.to_json(),
            Json({{"kind", "failed"},
                  {"reason",
                   "the clipboard is busy (held by another app); clipboard: the clipboard is busy "
                   "(held by another app)"}}));
  auto changed = process.events("note:changed-externally");
  ASSERT_EQ(changed.size(), 1u);
  auto inbox = process.invoke("get_note", {{"id", changed[0]["noteId"]}}).value;
  EXPECT_EQ(inbox["title"], "Inbox");
  // Only the end of the entry's lead-in is matched, so what stands before it does not matter here.
  EXPECT_NE(inbox["content"].get<std::string>().find("** — remember this"), std::string::npos);
}

TEST_F(Delivery, WithoutADesktopTheTranscriptGoesToTheInbox) {
  process.app().manage(std::make_shared<DesktopBackend>(DesktopBackend{nullptr}));
  auto outcome = inject_transcript(process.app(), "kept", request());
  // The kind is "failed" although the text was saved, and the event reports the same kind.
  EXPECT_EQ(outcome.kind, "failed");
  EXPECT_EQ(process.events("note:changed-externally").size(), 1u);
  EXPECT_EQ(done()["outcome"]["kind"], "failed");
}

}  // namespace
}  // namespace vantiro::inject
