// The running application: start-up records the folders to scrub, and the
// reporting switches outlive a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "support/http_client.hpp"
#include "support/model_hub.hpp"
#include "support/temp_home.hpp"

namespace vantiro {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every entry name and the archive's text, read with libzip.
std::pair<std::vector<std::string>, std::string> unzip(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << "libzip error " << error;
  std::vector<std::string> names;
  std::string text;
  for (zip_int64_t i = 0; archive && i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    names.push_back(stat.name);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    text += content;
  }
  if (archive) zip_close(archive);
  return {names, text};
}

TEST(DiagnosticsApp, ExportedLogsLeaveOutHomeNotesFolderAndKey) {
  test::TempHome home;
  const std::string key = "sk-ant-api03-Secret_Key-0123456789abcdef";
  fs::path notes = home.root() / "Documents" / "Vantiro";
  fs::path logs = home.log_dir();
  test::write_file(logs / "tarnwick_2026-12-16_09-00-00.log",
                   "[vault] wrote " + notes.string() + "/Private/Diary.md\n[ai] key " + key +
                       "\n[db] " + home.data_dir().string() + "/tarnwick.db in " +
                       home.root().string() + "\n");
  fs::last_write_time(logs / "tarnwick_2026-12-16_09-00-00.log",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));

  test::RunningApp app(home.root().string());
  auto stored = app.invoke("set_setting", {{"key", "anthropic_api_key"}, {"value", key}});
  ASSERT_EQ(stored.status, 200u) << stored.body;
  fs::path dest = home.root() / "Desktop" / "logs.zip";
  fs::create_directories(dest.parent_path());
  auto reply = app.invoke("export_logs", {{"dest", dest.string()}});
  ASSERT_EQ(reply.status, 200u) << reply.body;

  auto [names, text] = unzip(dest);
  EXPECT_EQ(Json::parse(reply.body), names.size());
  EXPECT_THAT(names, ::testing::ElementsAre("tarnwick.log", "tarnwick_2026-12-16_09-00-00.log"));
  EXPECT_THAT(text, HasSubstr("[NOTES_DIR]\\<redacted>\n"));
  EXPECT_THAT(text, HasSubstr("[REDACTED_KEY]"));
  for (const std::string& leak :
       {home.root().string(), notes.string(), key, std::string("Diary")}) {
    EXPECT_THAT(text, Not(HasSubstr(leak))) << leak;
  }
  app.stop();
}

TEST(DiagnosticsApp, SelfCheckOfAFreshDataFolderAgainstAnUpdateServerNotLiveYet) {
  test::TempHome home;
  test::ModelHub server;
  test::ModelHub::Reply missing;
  missing.status = 404;
  server.serve_file("app", "latest.json", {missing});
  test::RunningApp app(home.root().string(), {},
                       {{"TARNWICK_UPDATE_URL", server.base() + "/app/resolve/main/latest.json"}});
  auto reply = app.invoke("run_diagnostics");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  auto checks = Json::parse(reply.body);
  ASSERT_EQ(checks.size(), 7u);
  EXPECT_EQ(checks[1]["detail"],
            "no model selected — dictation is disabled until one is downloaded");
  EXPECT_EQ(checks[4]["status"], "pass");
  EXPECT_EQ(checks[6]["status"], "warn");
  EXPECT_EQ(checks[6]["detail"], "endpoint answered HTTP 404 — updates aren't live yet");
  EXPECT_EQ(server.requests().size(), 1u);
  app.stop();
}

TEST(DiagnosticsApp, UsageStatisticsChoiceSurvivesARestart) {
  test::TempHome home;
  {
    test::RunningApp app(home.root().string());
    EXPECT_EQ(Json::parse(app.invoke("set_analytics", {{"enabled", true}}).body),
              Json({{"supported", false}, {"enabled", true}}));
    app.stop();
  }
  test::RunningApp app(home.root().string());
  EXPECT_EQ(Json::parse(app.invoke("analytics_status").body),
            Json({{"supported", false}, {"enabled", true}}));
  EXPECT_EQ(Json::parse(app.invoke("crash_reporting_status").body),
            Json({{"supported", false}, {"enabled", false}}));
  auto crash = app.invoke("debug_test_crash");
  EXPECT_EQ(crash.status, 422u);
  EXPECT_EQ(Json::parse(crash.body), "test crashes are only available in debug builds");
  app.stop();
}

}  // namespace
}  // namespace vantiro
