/*
 * Runs the telemetry commands through a harness and checks three places where their effect shows:
 * the command's answer, the settings table and the captured log. The crash client and the
 * analytics flag are reached through free functions and not through the harness, so a test that
 * depends on either sets it up first. The page text test calls its function directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analytics/switch.hpp"
#include "db/settings.hpp"
#include "support/command_harness.hpp"
#include "support/log_capture.hpp"
#include "telemetry/crash_reporting.hpp"
#include "telemetry/page_text.hpp"

namespace vantiro::telemetry {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

const Json kOff = {{"supported", false}, {"enabled", false}};

// The lock is held only until this returns, leaving the database free for the next command.
std::optional<SortedJson> stored(test::CommandHarness& harness, std::string_view key) {
  auto conn = harness.db().lock();
  return db::get_setting(*conn, key);
}

// A client as a build with a crash-report endpoint would install.
class RecordingClient : public CrashClient {
 public:
  // Refers to the test's own vector, so the events can still be read once the client is closed.
  // The vector must outlive the client.
  explicit RecordingClient(std::vector<std::string>& seen) : seen_(seen) {}
  void capture(const ErrorEvent& event) override {
    seen_.push_back(event.type + ":" + event.value);
  }
  void close() override { seen_.push_back("closed"); }

 private:
  std::vector<std::string>& seen_;
};

// The answer stays "off" even after switching on, because no client is installed; only the stored
// setting follows the choice. With nothing to close, switching off logs no line either.
TEST(CrashReporting, ChoiceStoredButNothingStarts) {
  test::CommandHarness harness;
  test::LogCapture log;
  EXPECT_EQ(harness.ok("crash_reporting_status"), kOff);
  EXPECT_EQ(harness.ok("set_crash_reporting", {{"enabled", true}}), kOff);
  EXPECT_EQ(stored(harness, "crash_reporting_enabled"), SortedJson(true));
  EXPECT_EQ(harness.ok("set_crash_reporting", {{"enabled", false}}), kOff);
  EXPECT_EQ(stored(harness, "crash_reporting_enabled"), SortedJson(false));
  EXPECT_THAT(log.matching("crash reporting disabled"), SizeIs(0));
}

TEST(CrashReporting, SwitchingOffClosesAnInstalledClient) {
  test::CommandHarness harness;
  test::LogCapture log;
  std::vector<std::string> seen;
  install_crash_client(std::make_unique<RecordingClient>(seen));
  EXPECT_EQ(harness.ok("crash_reporting_status")["enabled"], true);
  harness.ok("report_frontend_error", {{"message", "boom"}, {"stack", "at f"}});
  harness.ok("report_frontend_error", {{"message", "bare"}});
  EXPECT_EQ(harness.ok("set_crash_reporting", {{"enabled", false}}), kOff);
  // The stack follows the message after a newline, and a missing stack adds nothing. "closed"
  // comes last, after both captured errors.
  EXPECT_THAT(seen,
              ::testing::ElementsAre("FrontendError:boom\nat f", "FrontendError:bare", "closed"));
  EXPECT_THAT(log.matching("crash reporting disabled"), SizeIs(1));
}

TEST(CrashReporting, PageErrorsNeverFloodOrForgeTheLog) {
  test::CommandHarness harness;
  test::LogCapture log;
  // The line breaks are followed by text shaped like a log entry, and the long tail tests the
  // length limit.
  std::string forged = "oops\n[2026-12-17][00:00:00][tarnwick_lib::db][INFO] forged line\r\n" +
                       std::string(100'000, 'x');
  EXPECT_EQ(harness.ok("report_frontend_error", {{"message", forged}, {"stack", forged}}), nullptr);
  auto lines = log.matching("frontend error");
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("\n[2026")));
  EXPECT_LT(lines[0].size(), 400u);
  EXPECT_THAT(log.matching("forged line"), SizeIs(1));  // only inside the one escaped line

  // The caller gets the rejected name back in full; only the log lines are bounded.
  EXPECT_EQ(harness.rejection("track_event", {{"name", forged}}),
            "unknown analytics event: " + forged);
  for (const auto& line : log.lines()) EXPECT_LT(line.size(), 400u);
  EXPECT_EQ(harness.rejection("debug_test_crash"),
            "test crashes are only available in debug builds");
}

TEST(PageText, BoundedOneLine) {
  EXPECT_EQ(loggable_page_text("a\nb\rc\td\x01"), "a\\nb\\rc\\td\\x01");
  // The é takes bytes 2 and 3, so a limit of 2 would split it and the cut moves back to "h". The
  // count is that of the whole text.
  EXPECT_EQ(loggable_page_text("héllo", 2), "h… (6 bytes)");  // never half a character
  EXPECT_EQ(loggable_page_text("short", 200), "short");
}

TEST(Analytics, SwitchStoredAndEventsChecked) {
  test::CommandHarness harness;
  test::LogCapture log;
  EXPECT_EQ(harness.ok("analytics_status"), kOff);
  // Unlike crash reporting, analytics reports the user's choice as enabled even where it is
  // unsupported.
  EXPECT_EQ(harness.ok("set_analytics", {{"enabled", true}}),
            Json({{"supported", false}, {"enabled", true}}));
  EXPECT_EQ(harness.ok("analytics_status")["enabled"], true);
  EXPECT_TRUE(analytics::enabled_flag().load());
  EXPECT_EQ(stored(harness, "analytics_enabled"), SortedJson(true));
  EXPECT_THAT(log.matching("analytics enabled (opt-in)"), SizeIs(1));

  for (const char* name :
       {"app_started", "note_created", "dictation_started", "model_downloaded", "ai_action_used"}) {
    EXPECT_EQ(harness.ok("track_event", {{"name", name}}), nullptr) << name;
  }
  // Names must match exactly: a different case, a trailing space or newline, and the empty name
  // are all refused.
  for (const char* name : {"Note_Created", "app_started ", "", "note_created\n"}) {
    EXPECT_EQ(harness.rejection("track_event", {{"name", name}}),
              std::string("unknown analytics event: ") + name);
  }

  EXPECT_EQ(harness.ok("set_analytics", {{"enabled", false}}), kOff);
  EXPECT_THAT(log.matching("analytics disabled"), SizeIs(1));
}

TEST(Analytics, FailedStoreLeavesTheSwitch) {
  test::CommandHarness harness;
  // The flag may still be set from another test, so it is cleared to give the check below a known
  // start.
  analytics::enabled_flag().store(false);
  // Without the table the write fails. The flag must then stay off, or it would disagree with what
  // is stored.
  harness.db().lock()->execute("DROP TABLE settings");
  EXPECT_THAT(harness.rejection("set_analytics", {{"enabled", true}}),
              ::testing::StartsWith("database error: "));
  EXPECT_FALSE(analytics::enabled_flag().load());
  EXPECT_THAT(harness.rejection("set_crash_reporting", {{"enabled", true}}),
              ::testing::StartsWith("database error: "));
}

}  // namespace
}  // namespace vantiro::telemetry
