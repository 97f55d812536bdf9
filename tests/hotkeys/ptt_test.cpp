// Push-to-talk through a scripted shortcut service: registrations are
// recorded and key events are played by the test.
#include "hotkeys/ptt.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "audio/wav.hpp"
#include "dictation/takes.hpp"
#include "hotkeys/ptt_settings.hpp"
#include "hotkeys/shortcut.hpp"
#include "inject/desktop.hpp"
#include "inject/scripted_desktop.hpp"
#include "support/in_process_app.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_whisper_model.hpp"

namespace vantiro::hotkeys {
namespace {

using namespace std::chrono_literals;
using platform::KeyState;

class ScriptedShortcuts : public platform::GlobalShortcuts {
 public:
  std::vector<platform::KeyCombo> registered;
  std::vector<Handler> handlers;
  bool refuse = false;
  int unregister_calls = 0;

  void register_shortcut(const platform::KeyCombo& combo, Handler handler) override {
    if (refuse) throw platform::ShortcutError("the combination is taken by another application");
    registered.push_back(combo);
    handlers.push_back(std::move(handler));
  }
  void unregister_all() override {
    ++unregister_calls;
    registered.clear();
    handlers.clear();
  }
  void key(KeyState state) { handlers.back()(state); }
};

constexpr const char* kUnheld =
    "' needs ctrl, alt or super with it — only f1–f24 may stand alone, since the hotkey is "
    "taken from every application";

std::string unheld(const std::string& key) {
  return "'" + key + kUnheld;
}

TEST(ParseShortcut, ReadsModifiersAndOneKey) {
  struct Case {
    const char* text;
    Shortcut expected;
  };
  using platform::kAlt, platform::kCtrl, platform::kShift, platform::kSuper;
  for (const Case& c : {
           Case{"ctrl+shift+space", {kCtrl | kShift, "space"}},
           Case{"Alt + F5", {kAlt, "f5"}},
           Case{"super+return", {kSuper, "enter"}},
           Case{"ctrl+a", {kCtrl, "a"}},
           Case{"alt+escape", {kAlt, "escape"}},
           Case{"ctrl+alt+shift+super+tab", {kCtrl | kAlt | kShift | kSuper, "tab"}},
           Case{"ctrl+arrowup", {kCtrl, "up"}},
           // Function keys type nothing, so they may stand alone.
           Case{"f1", {0, "f1"}},
           Case{"F24", {0, "f24"}},
           Case{"shift+f9", {kShift, "f9"}},
       }) {
    try {
      EXPECT_EQ(parse_shortcut(c.text), c.expected) << c.text;
    } catch (const ShortcutParseError& error) {
      ADD_FAILURE() << c.text << ": " << error.what();
    }
  }
}

TEST(ParseShortcut, RefusesMalformedTextsAndKeysThatEveryApplicationNeeds) {
  struct Case {
    const char* text;
    std::string error;
    bool unheld;
  };
  for (const Case& c : {
           Case{"", "the hotkey is empty", false},
           Case{"ctrl+foo", "unknown key 'foo'", false},
           Case{"ctrl+", "empty name between '+' signs", false},
           Case{"ctrl+shift", "no key besides the modifiers", false},
           Case{"ctrl+a+b", "more than one key ('a' and 'b')", false},
           Case{"f25", "unknown key 'f25'", false},
           Case{"enter", unheld("enter"), true},
           Case{"Escape", unheld("escape"), true},
           Case{"tab", unheld("tab"), true},
           Case{"a", unheld("a"), true},
           Case{"space", unheld("space"), true},
           Case{"backspace", unheld("backspace"), true},
           Case{"delete", unheld("delete"), true},
           Case{"arrowleft", unheld("left"), true},
           Case{"shift+enter", unheld("enter"), true},
           Case{"shift+a", unheld("a"), true},
       }) {
    try {
      parse_shortcut(c.text);
      ADD_FAILURE() << c.text << " parsed";
    } catch (const UnheldKeyError& error) {
      EXPECT_TRUE(c.unheld) << c.text;
      EXPECT_EQ(error.what(), c.error) << c.text;
    } catch (const ShortcutParseError& error) {
      EXPECT_FALSE(c.unheld) << c.text;
      EXPECT_EQ(error.what(), c.error) << c.text;
    }
  }
}

class PushToTalk : public ::testing::Test {
 protected:
  PushToTalk() {
    process.app().manage(std::make_shared<ShortcutService>(ShortcutService{shortcuts}));
    audio::write_wav_16k(clip, test::tone_samples(2.0));
    setenv("TARNWICK_FAKE_MIC", clip.c_str(), 1);
  }
  ~PushToTalk() override { unsetenv("TARNWICK_FAKE_MIC"); }

  void activate_model() {
    test::write_tiny_whisper_model(home.root() / "phrase.bin", test::phrase_model("hello world"));
    ASSERT_TRUE(
        process.invoke("add_custom_model", {{"path", (home.root() / "phrase.bin").string()}}).ok);
    ASSERT_TRUE(process.invoke("set_active_model", {{"modelId", "custom:phrase.bin"}}).ok);
  }
  void set(const std::string& key, const Json& value) {
    ASSERT_TRUE(process.invoke("set_setting", {{"key", key}, {"value", value}}).ok);
  }
  void wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (dictation::take_running(process.app()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }
  // Holds the key, with the keyboard's auto-repeat, until the take has heard
  // more than the shortest take it transcribes: a slow machine may start the
  // microphone late, so a fixed hold can be too short.
  void hold_until_heard() {
    constexpr size_t kTicks = 8;  // 400 ms of audio; a take needs 300 ms
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!process.wait_for_events("audio:level", kTicks, 30ms)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no audio from the take";
      shortcuts->key(KeyState::Pressed);
    }
  }
  std::vector<std::string> states() const {
    std::vector<std::string> names;
    for (auto& state : process.events("dictation:state")) names.push_back(state["state"]);
    return names;
  }

  test::TempHome home;
  test::InProcessApp process;
  std::shared_ptr<ScriptedShortcuts> shortcuts = std::make_shared<ScriptedShortcuts>();
  std::filesystem::path clip = home.root() / "clip.wav";
};

TEST_F(PushToTalk, SetHotkeyKeepsTheOldOneWhenTheNewOneFails) {
  ASSERT_TRUE(process.invoke("set_ptt_hotkey", {{"hotkey", "ctrl+alt+d"}, {"enabled", true}}).ok);
  EXPECT_EQ(shortcuts->registered,
            (std::vector<Shortcut>{{platform::kCtrl | platform::kAlt, "d"}}));

  EXPECT_EQ(process.invoke("set_ptt_hotkey", {{"hotkey", "ctrl+foo"}, {"enabled", true}}).error(),
            "invalid hotkey 'ctrl+foo': unknown key 'foo'");
  EXPECT_EQ(shortcuts->registered,
            (std::vector<Shortcut>{{platform::kCtrl | platform::kAlt, "d"}}));
  auto settings = process.invoke("get_settings").value;
  EXPECT_EQ(settings["ptt_hotkey"], "ctrl+alt+d");

  shortcuts->refuse = true;
  EXPECT_EQ(process.invoke("set_ptt_hotkey", {{"hotkey", "f9"}, {"enabled", true}}).error(),
            "cannot register global hotkey 'f9': the combination is taken by another application");
  shortcuts->refuse = false;

  ASSERT_TRUE(process.invoke("set_ptt_hotkey", {{"hotkey", "f9"}, {"enabled", false}}).ok);
  EXPECT_TRUE(shortcuts->registered.empty());
  settings = process.invoke("get_settings").value;
  EXPECT_EQ(settings["ptt_hotkey"], "f9");
  EXPECT_EQ(settings["ptt_enabled"], false);
  EXPECT_EQ(process.invoke("hotkey_status").value, Json(nullptr));
}

// The page is not the only caller: whatever sends the command, a key that
// every application needs is refused before the held hotkey is let go.
TEST_F(PushToTalk, SetHotkeyRefusesUnheldKeysAndKeepsTheOldOneHeld) {
  ASSERT_TRUE(process.invoke("set_ptt_hotkey", {{"hotkey", "ctrl+alt+d"}, {"enabled", true}}).ok);
  const std::vector<Shortcut> held{{platform::kCtrl | platform::kAlt, "d"}};
  const int unregistered = shortcuts->unregister_calls;
  struct Case {
    const char* hotkey;
    const char* key;
  };
  for (const Case& c :
       {Case{"enter", "enter"}, Case{"escape", "escape"}, Case{"tab", "tab"}, Case{"a", "a"},
        Case{"shift+backspace", "backspace"}, Case{"ArrowDown", "down"}}) {
    EXPECT_EQ(process.invoke("set_ptt_hotkey", {{"hotkey", c.hotkey}, {"enabled", true}}).error(),
              "invalid hotkey '" + std::string(c.hotkey) + "': " + unheld(c.key));
  }
  EXPECT_EQ(shortcuts->unregister_calls, unregistered);
  EXPECT_EQ(shortcuts->registered, held);
  EXPECT_EQ(process.invoke("get_settings").value["ptt_hotkey"], "ctrl+alt+d");

  ASSERT_TRUE(process.invoke("set_ptt_hotkey", {{"hotkey", "F7"}, {"enabled", true}}).ok);
  EXPECT_EQ(shortcuts->registered, (std::vector<Shortcut>{{0, "f7"}}));
}

// A key stored alone by an older version, or by hand, is not grabbed at start:
// the default is held and stored instead. Unparsable texts keep their error.
TEST_F(PushToTalk, StartUpHoldsTheDefaultInsteadOfAStoredUnheldKey) {
  struct Case {
    const char* stored;
    std::vector<Shortcut> held;
    const char* stored_after;
    std::optional<std::string> status;
  };
  const Shortcut fallback{platform::kCtrl | platform::kShift, "space"};
  for (const Case& c : {
           Case{"enter", {fallback}, "ctrl+shift+space", std::nullopt},
           Case{"shift+tab", {fallback}, "ctrl+shift+space", std::nullopt},
           Case{"f8", {{0, "f8"}}, "f8", std::nullopt},
           Case{"ctrl+foo", {}, "ctrl+foo", "invalid hotkey 'ctrl+foo': unknown key 'foo'"},
       }) {
    shortcuts->unregister_all();
    process.app().try_state<HotkeyStatus>()->set(std::nullopt);
    set("ptt_hotkey", c.stored);
    register_ptt_at_startup(process.app());
    EXPECT_EQ(shortcuts->registered, c.held) << c.stored;
    EXPECT_EQ(process.invoke("get_settings").value["ptt_hotkey"], c.stored_after) << c.stored;
    EXPECT_EQ(process.app().try_state<HotkeyStatus>()->get(), c.status) << c.stored;
  }
}

TEST_F(PushToTalk, AHeldKeyStartsOneInboxTakeAndTheReleaseStopsIt) {
  activate_model();
  register_ptt_hotkey(process.app(), "ctrl+shift+space");
  shortcuts->key(KeyState::Pressed);
  hold_until_heard();
  EXPECT_TRUE(dictation::take_running(process.app()));
  shortcuts->key(KeyState::Released);
  wait_idle();
  EXPECT_EQ(states(), (std::vector<std::string>{"recording", "transcribing", "idle"}));
  EXPECT_TRUE(process.events("hotkey:error").empty());
  auto done = process.events("dictation:done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["mode"], "inbox");
  EXPECT_EQ(done[0]["text"], "hello world");
}

TEST_F(PushToTalk, AReleaseNeverStopsAnEditorTakeAndBusyPressesReportOnce) {
  activate_model();
  register_ptt_hotkey(process.app(), "ctrl+shift+space");
  ASSERT_TRUE(process.invoke("start_dictation", {{"autoStop", false}}).ok);
  shortcuts->key(KeyState::Pressed);
  shortcuts->key(KeyState::Pressed);
  shortcuts->key(KeyState::Released);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(dictation::take_running(process.app()));
  EXPECT_EQ(
      process.events("hotkey:error"),
      (std::vector<Json>{
          "a dictation is already running in the editor — stop it or wait for it to finish"}));
  process.invoke("cancel_dictation");
  wait_idle();
}

TEST_F(PushToTalk, WithoutAModelThePressReportsTheError) {
  register_ptt_hotkey(process.app(), "ctrl+shift+space");
  shortcuts->key(KeyState::Pressed);
  EXPECT_EQ(
      process.events("hotkey:error"),
      (std::vector<Json>{"no speech model available — download one in Settings → Speech models"}));
}

// A release the system never delivered must not hold the take until its
// 300-second cap: the next press, seconds later, ends it.
TEST_F(PushToTalk, APressAfterALostReleaseEndsTheStaleTake) {
  activate_model();
  register_ptt_hotkey(process.app(), "ctrl+shift+space");
  shortcuts->key(KeyState::Pressed);
  std::this_thread::sleep_for(5100ms);
  shortcuts->key(KeyState::Pressed);
  wait_idle();
  EXPECT_EQ(states().back(), "idle");
  EXPECT_EQ(process.events("dictation:done").size(), 1u);
  EXPECT_TRUE(process.events("hotkey:error").empty());
}

TEST_F(PushToTalk, SystemTakeTypesIntoTheFocusedAppWithThePill) {
  activate_model();
  set("system_dictation_enabled", true);
  inject::DesktopScript script;
  script.focused = platform::FocusedApp{"Text Editör", 77, 4242};
  auto desktop = std::make_shared<inject::ScriptedDesktop>(script);
  process.app().manage(std::make_shared<inject::DesktopBackend>(inject::DesktopBackend{desktop}));
  register_ptt_hotkey(process.app(), "ctrl+shift+space");

  shortcuts->key(KeyState::Pressed);
  auto pill = process.app().windows().get("dictation-pill");
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->config.url, "index.html?pill=1&app=Text%20Edit%C3%B6r");
  hold_until_heard();
  shortcuts->key(KeyState::Released);
  wait_idle();

  auto done = process.events("dictation:done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (Json{{"mode", "system"},
                           {"text", "hello world"},
                           {"outcome", {{"kind", "injected"}, {"method", "type"}}},
                           {"target", "Text Editör"}}));
  std::string typed;
  for (auto& call : desktop->calls()) {
    if (call["call"] == "type_keys") {
      for (auto& key : call["keys"]) typed += key.get<std::string>();
    }
  }
  EXPECT_EQ(typed, "hello world");
  // The pill lingers a moment after the take, then closes itself.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (process.app().windows().exists("dictation-pill") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(process.app().windows().exists("dictation-pill"));
}

}  // namespace
}  // namespace vantiro::hotkeys
