// The crash-reporting switch. This build has no crash-report endpoint: no
// client is ever started, so the client slot stays empty, reports are not
// supported, and the user's choice is only stored for a build that has one.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "db/database.hpp"
#include "lib/json.hpp"
#include "shell/router.hpp"

namespace vantiro::telemetry {

inline constexpr std::string_view kCrashReportingSetting = "crash_reporting_enabled";

struct ReportingStatus {
  bool supported = false;
  bool enabled = false;
};
Json to_json(const ReportingStatus& status);

// One error the page reported, as a crash-report client receives it.
struct ErrorEvent {
  std::string event_id;  // 32 hex digits
  std::chrono::system_clock::time_point timestamp;
  std::string type;   // "FrontendError"
  std::string value;  // the message, then a line feed and the stack when one came
};

class CrashClient {
 public:
  virtual ~CrashClient() = default;
  virtual void capture(const ErrorEvent& event) = 0;
  // Sends what the client still holds, within its own time-out.
  virtual void close() = 0;
};

// The process's client slot. Nothing in this build fills it; a build with a
// crash-report endpoint installs its client here.
void install_crash_client(std::unique_ptr<CrashClient> client);
bool crash_client_active();

ReportingStatus crash_reporting_status();
// Stores the choice; switching off closes and drops a running client.
ReportingStatus set_crash_reporting(db::Db& db, bool enabled);
// Hands the page's error to the running client; dropped when there is none.
void report_frontend_error(const std::string& message, const std::optional<std::string>& stack);

std::span<const Command> telemetry_commands();

}  // namespace vantiro::telemetry
