// The usage-statistics switch and `track_event`. This build has no analytics
// endpoint: known events are accepted and dropped, nothing is stored, counted
// or sent, whatever the switch says.
#pragma once

#include <span>
#include <string_view>

#include "db/database.hpp"
#include "shell/router.hpp"
#include "telemetry/crash_reporting.hpp"

namespace vantiro::analytics {

inline constexpr std::string_view kAnalyticsSetting = "analytics_enabled";

// The complete list of event names `track_event` accepts.
inline constexpr std::string_view kEventNames[] = {
    "app_started", "note_created", "dictation_started", "model_downloaded", "ai_action_used"};

telemetry::ReportingStatus analytics_status();
// Stores the choice first; the switch changes only when that worked.
telemetry::ReportingStatus set_analytics(db::Db& db, bool enabled);
// Throws AppError "unknown analytics event: NAME" for a name outside the list.
void track_event(std::string_view name);

std::span<const Command> analytics_commands();

}  // namespace vantiro::analytics
