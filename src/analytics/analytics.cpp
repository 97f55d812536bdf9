/*
 * Keeps a switch in a settings row and in an atomic flag, and checks event names against a fixed
 * list. Status answers come from the flag alone, without a database read. track_event does not
 * consult the switch.
 */
#include "analytics/analytics.hpp"

#include <algorithm>

#include "analytics/switch.hpp"
#include "db/settings.hpp"
#include "lib/logging.hpp"
#include "telemetry/page_text.hpp"

namespace vantiro::analytics {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = logging::logger(logging::target::analytics);
  return logger;
}

}  // namespace

telemetry::ReportingStatus analytics_status() {
  return {false, enabled_flag().load()};
}

telemetry::ReportingStatus set_analytics(db::Db& db, bool enabled) {
  {
    // The enclosing block releases the connection before the flag changes; if the write throws,
    // the flag and the log line are both skipped.
    auto conn = db.lock();
    db::upsert_setting(*conn, kAnalyticsSetting, enabled);
  }
  enabled_flag().store(enabled);
  log()->info("analytics {}", enabled ? "enabled (opt-in)" : "disabled");
  return analytics_status();
}

void track_event(std::string_view name) {
  // The match is exact and case-sensitive: "note_created" returns quietly, "Note_Created" is
  // refused.
  if (std::find(std::begin(kEventNames), std::end(kEventNames), name) != std::end(kEventNames)) {
    return;
  }
  // The name comes from the page, so it passes through loggable_page_text before it is logged.
  log()->debug("unknown analytics event: {}", telemetry::loggable_page_text(name));
  throw AppError::msg("unknown analytics event: " + std::string(name));
}

std::span<const Command> analytics_commands() {
  static const Command kCommands[] = {
      {"analytics_status", false,
       [](Call&) -> Json { return telemetry::to_json(analytics_status()); }},
      {"set_analytics", false,
       [](Call& call) -> Json {
         auto& db = call.state<db::Db>("db");
         bool enabled = call.boolean("enabled");
         return telemetry::to_json(set_analytics(db, enabled));
       }},
      {"track_event", false,
       [](Call& call) -> Json {
         track_event(call.text("name"));
         return nullptr;
       }},
  };
  return kCommands;
}

}  // namespace vantiro::analytics
