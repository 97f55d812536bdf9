/*
 * Checks how settings are written, read and listed, through the settings functions and through
 * direct SQL on the same database. Ordinary values are kept in the settings table as JSON text,
 * while the API key goes to a file under the config folder and is merged back in on reading. Each
 * test gets its own home folder and open database, so it can plant a row or a file first and then
 * see how the functions treat it.
 */
#include "db/settings.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace vantiro::db {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  // Returns the stored text without parsing it, or nullopt when there is no row, so a test can
  // tell what is in the table from what get_setting answers.
  std::optional<std::string> raw(const std::string& key) {
    return conn_.query_optional<std::string>(
        "SELECT value FROM settings WHERE key = ?1", [](const Row& r) { return r.text(0); }, key);
  }
  fs::path key_file() const { return home_.config_dir() / "credentials" / "anthropic_api_key"; }

  test::TempHome home_;
  // Must stay below home_: it is opened inside that folder, and members are destroyed in reverse
  // order, so the connection closes first.
  Connection conn_ = open_note_database(home_.data_dir());
};

TEST_F(SettingsTest, ValuesAreStoredAsCompactJsonWithSortedKeys) {
  set_setting(conn_, "theme", "dark");
  set_setting(conn_, "layout", SortedJson::parse(R"({"b": 1, "a": [true, null]})"));
  set_setting(conn_, "cleared", nullptr);
  set_setting(conn_, "", 3);
  EXPECT_EQ(raw("theme"), "\"dark\"");
  EXPECT_EQ(raw("layout"), R"({"a":[true,null],"b":1})");
  EXPECT_EQ(raw("cleared"), "null");
  EXPECT_EQ(raw(""), "3");

  EXPECT_EQ(get_setting(conn_, "theme"), SortedJson("dark"));
  // A stored null is a value, not a missing setting.
  auto cleared = get_setting(conn_, "cleared");
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->is_null());
  EXPECT_FALSE(get_setting(conn_, "missing"));
}

TEST_F(SettingsTest, UnparsableRowsAreNotSetForReadersButShownAsTextInTheListing) {
  // Without quotes, dark is not valid JSON, while 120 parses as a number.
  conn_.execute("INSERT INTO settings (key, value) VALUES ('theme', 'dark'), ('zoom', '120')");
  EXPECT_FALSE(get_setting(conn_, "theme"));
  EXPECT_EQ(get_settings(conn_), SortedJson::parse(R"({"theme":"dark","zoom":120})"));
  Connection empty = Connection::open_in_memory();
  apply_schema(empty);
  EXPECT_EQ(get_settings(empty).dump(), "{}");
}

TEST_F(SettingsTest, AStoredValueNestedTooDeepReadsAsText) {
  // Written by another tool: reading it back must not parse it into a value
  // whose copy or answer would recurse past the stack.
  std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The brackets balance, so the text is valid JSON and only its depth of 100,000 keeps it from
  // being parsed.
  conn_.execute("INSERT INTO settings (key, value) VALUES ('layout', ?1)", deep);
  EXPECT_FALSE(get_setting(conn_, "layout"));
  EXPECT_EQ(get_settings(conn_)["layout"], deep);
}

TEST_F(SettingsTest, FolderKeysAreLeftToTheirOwnCommands) {
  Db db(open_note_database(home_.data_dir()));
  struct Case {
    std::string key;
    std::string text;
  };
  const Case cases[] = {
      {"notes_dir", "notes_dir is not set with set_setting: use set_notes_dir"},
      {"data_dir", "data_dir is not set with set_setting: use set_data_dir"},
  };
  for (const auto& c : cases) {
    // Even an empty text or null is refused, so these keys cannot be cleared this way either.
    for (const SortedJson& value : {SortedJson("rel/dir"), SortedJson(""), SortedJson(nullptr)}) {
      try {
        set_setting_command(db, c.key, value);
        ADD_FAILURE() << c.key << " stored";
      } catch (const AppError& error) {
        EXPECT_EQ(error.display(), c.text);
      }
    }
    // The lock is a temporary released at the end of the statement; taking another on this thread
    // while it was held would throw.
    EXPECT_FALSE(get_setting(*db.lock(), c.key)) << c.key;
  }
  set_setting_command(db, "theme", "dark");
  EXPECT_EQ(get_setting(*db.lock(), "theme"), SortedJson("dark"));
}

TEST_F(SettingsTest, ApiKeyGoesToTheCredentialStoreTrimmedAndNeverToTheTable) {
  set_setting(conn_, "anthropic_api_key", "  sk-test-123 \n");
  EXPECT_FALSE(raw("anthropic_api_key"));
  EXPECT_EQ(test::read_file(key_file()), "sk-test-123");
  struct stat info {};
  ASSERT_EQ(stat(key_file().c_str(), &info), 0);
  // The mask drops the file type bits, leaving read and write for the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(get_setting(conn_, "anthropic_api_key"), SortedJson("sk-test-123"));
  EXPECT_EQ(get_settings(conn_)["anthropic_api_key"], "sk-test-123");
}

TEST_F(SettingsTest, ApiKeyBlankOrNotATextRemovesIt) {
  for (SortedJson cleared : {SortedJson("   "), SortedJson(nullptr), SortedJson(42)}) {
    // Stores a key first in each round, so there is something to remove.
    set_setting(conn_, "anthropic_api_key", "sk-1");
    set_setting(conn_, "anthropic_api_key", cleared);
    EXPECT_FALSE(fs::exists(key_file())) << cleared.dump();
    EXPECT_FALSE(get_setting(conn_, "anthropic_api_key"));
    EXPECT_FALSE(get_settings(conn_).contains("anthropic_api_key"));
    EXPECT_FALSE(raw("anthropic_api_key"));
  }
}

TEST_F(SettingsTest, AKeyLeftInTheTableMovesIntoTheStore) {
  conn_.execute("INSERT INTO settings (key, value) VALUES ('anthropic_api_key', '\" sk-old \"')");
  // This read is what moves the key, so it must come before the two checks below. The text is
  // parsed and trimmed on the way.
  EXPECT_EQ(get_settings(conn_)["anthropic_api_key"], "sk-old");
  EXPECT_FALSE(raw("anthropic_api_key"));
  EXPECT_EQ(test::read_file(key_file()), "sk-old");
}

TEST_F(SettingsTest, AFailedStoreFailsWithoutTheValueAndStoresNothingInClear) {
  // A file where the credential folder should be makes the store fail.
  test::write_file(home_.config_dir() / "credentials", "in the way");
  try {
    set_setting(conn_, "anthropic_api_key", "sk-secret-value");
    FAIL() << "expected the store to fail";
  } catch (const AppError& error) {
    std::string text = error.display();
    EXPECT_NE(text.find("anthropic_api_key"), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-secret-value"), std::string::npos) << text;
  }
  // A failed store must not fall back to writing the key into the table.
  EXPECT_FALSE(raw("anthropic_api_key"));
}

}  // namespace
}  // namespace vantiro::db
