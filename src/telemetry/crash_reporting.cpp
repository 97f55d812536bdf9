/*
 * Keeps at most one crash-report client in a process-wide slot behind a mutex and exposes it to
 * pages as commands. Switching stores the choice first and, when it is off, empties the slot and
 * closes what was there. A page error goes to the log, then to the client if one is present. Calls
 * into the client are made with the slot's lock released, so a slow one does not hold up other
 * users of the slot.
 */
#include "telemetry/crash_reporting.hpp"

#include <mutex>

#include "db/settings.hpp"
#include "lib/ids.hpp"
#include "lib/logging.hpp"
#include "telemetry/page_text.hpp"

namespace vantiro::telemetry {
namespace {

constexpr std::string_view kTestCrashRefused = "test crashes are only available in debug builds";

struct ClientSlot {
  std::mutex mutex;
  std::shared_ptr<CrashClient> client;
};

ClientSlot& slot() {
  static ClientSlot the_slot;
  return the_slot;
}

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = logging::logger(logging::target::telemetry);
  return logger;
}

}  // namespace

Json to_json(const ReportingStatus& status) {
  return Json{{"supported", status.supported}, {"enabled", status.enabled}};
}

void install_crash_client(std::unique_ptr<CrashClient> client) {
  std::lock_guard lock(slot().mutex);
  slot().client = std::move(client);
}

bool crash_client_active() {
  std::lock_guard lock(slot().mutex);
  return slot().client != nullptr;
}

// Answers from the slot, not from the stored setting: after switching on with an empty slot,
// `enabled` is still false although the database holds true.
ReportingStatus crash_reporting_status() {
  return {false, crash_client_active()};
}

ReportingStatus set_crash_reporting(db::Db& db, bool enabled) {
  {
    auto conn = db.lock();
    db::upsert_setting(*conn, kCrashReportingSetting, enabled);
  }
  if (!enabled) {
    std::shared_ptr<CrashClient> stopped;
    {
      // The pointer is moved out under the lock, which leaves the slot empty at once; close() can
      // then take its time without blocking, and a second switch-off finds nothing to close.
      std::lock_guard lock(slot().mutex);
      stopped = std::move(slot().client);
    }
    if (stopped) {
      stopped->close();
      log()->info("crash reporting disabled");
    }
  }
  // Switching on starts nothing: this build has no client to start.
  return crash_reporting_status();
}

void report_frontend_error(const std::string& message, const std::optional<std::string>& stack) {
  // The page's own words, bounded to one line: a page cannot flood or forge the log.
  log()->warn("frontend error: {}", loggable_page_text(message));
  std::shared_ptr<CrashClient> client;
  {
    std::lock_guard lock(slot().mutex);
    // A copy of the pointer keeps the client alive through capture() even if another thread
    // empties the slot meanwhile.
    client = slot().client;
  }
  if (!client) return;
  client->capture({random_hex(16), std::chrono::system_clock::now(), "FrontendError",
                   stack ? message + "\n" + *stack : message});
}

std::span<const Command> telemetry_commands() {
  static const Command kCommands[] = {
      {"crash_reporting_status", false,
       [](Call&) -> Json { return to_json(crash_reporting_status()); }},
      {"set_crash_reporting", false,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         bool enabled = call.boolean("enabled");
         return to_json(set_crash_reporting(db, enabled));
       }},
      {"report_frontend_error", false,
       [](Call& call) -> Json {
         auto message = call.text("message");
         auto stack = call.optional_text("stack");
         report_frontend_error(message, stack);
         return nullptr;
       }},
      {"debug_test_crash", false,
       [](Call&) -> Json { throw AppError::msg(std::string(kTestCrashRefused)); }},
  };
  return kCommands;
}

}  // namespace vantiro::telemetry
