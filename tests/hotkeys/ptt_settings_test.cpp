#include "hotkeys/ptt_settings.hpp"

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "support/temp_home.hpp"

namespace vantiro::hotkeys {
namespace {

TEST(PttMigration, RewritesOnlyTheExactOldDefaultAndOnlyOnce) {
  struct Case {
    std::optional<std::string> stored;  // raw JSON text of ptt_hotkey, none: no row
    bool marker;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"\"ctrl+space\"", false, "\"ctrl+shift+space\""},
      {"\"Ctrl+Space\"", false, "\"Ctrl+Space\""},
      {"\" ctrl+space\"", false, "\" ctrl+space\""},
      {"\"ctrl+space\"", true, "\"ctrl+space\""},
      {std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    db::Connection conn = db::Connection::open_in_memory();
    db::apply_schema(conn);
    if (c.stored) conn.execute("INSERT INTO settings VALUES ('ptt_hotkey', ?1)", *c.stored);
    if (c.marker) conn.execute("INSERT INTO settings VALUES ('ptt_hotkey_migrated', 'true')");
    migrate_ptt_hotkey(conn);
    auto hotkey =
        conn.query_optional<std::string>("SELECT value FROM settings WHERE key = 'ptt_hotkey'",
                                         [](const db::Row& r) { return r.text(0); });
    EXPECT_EQ(hotkey, c.expected) << c.stored.value_or("none");
    EXPECT_EQ(db::get_setting(conn, "ptt_hotkey_migrated"), SortedJson(true));
  }
}

TEST(ReadPttSettings, DefaultsApplyToMissingOrMistypedValues) {
  db::Db db(db::Connection::open_in_memory());
  db::apply_schema(*db.lock());
  auto defaults = read_ptt_settings(db);
  EXPECT_EQ(defaults.hotkey, "ctrl+shift+space");
  EXPECT_TRUE(defaults.enabled);

  db.lock()->execute("INSERT INTO settings VALUES ('ptt_hotkey', '7'), ('ptt_enabled', '\"no\"')");
  EXPECT_EQ(read_ptt_settings(db).hotkey, "ctrl+shift+space");
  EXPECT_TRUE(read_ptt_settings(db).enabled);

  db.lock()->execute(
      "UPDATE settings SET value = CASE key WHEN 'ptt_hotkey' THEN '\"alt+f9\"' ELSE 'false' END");
  EXPECT_EQ(read_ptt_settings(db).hotkey, "alt+f9");
  EXPECT_FALSE(read_ptt_settings(db).enabled);
}

}  // namespace
}  // namespace vantiro::hotkeys
