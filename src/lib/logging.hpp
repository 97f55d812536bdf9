// The process's one logging facility. Modules write through a logger named
// after their target:
//
//   static const auto log = logging::logger(logging::target::db);
//   log->info("migrated legacy data dir {} -> {}", from, to);
//
// Lines read "[2026-12-17][05:21:14][tarnwick_lib::db][INFO] message" in UTC
// and go to standard output, the rotating "tarnwick.log" and the page.
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro::logging {

namespace target {
inline constexpr std::string_view lib = "tarnwick_lib";
inline constexpr std::string_view ai = "tarnwick_lib::ai";
inline constexpr std::string_view analytics = "tarnwick_lib::analytics";
inline constexpr std::string_view audio = "tarnwick_lib::audio";
inline constexpr std::string_view db = "tarnwick_lib::db";
inline constexpr std::string_view diagnostics = "tarnwick_lib::diagnostics";
inline constexpr std::string_view hotkeys = "tarnwick_lib::hotkeys";
inline constexpr std::string_view inject = "tarnwick_lib::inject";
inline constexpr std::string_view models = "tarnwick_lib::models";
inline constexpr std::string_view reconcile = "tarnwick_lib::reconcile";
inline constexpr std::string_view telemetry = "tarnwick_lib::telemetry";
inline constexpr std::string_view transcribe = "tarnwick_lib::transcribe";
inline constexpr std::string_view vault = "tarnwick_lib::vault";
}  // namespace target

inline constexpr std::uintmax_t kMaxFileSize = 2'097'152;
inline constexpr std::string_view kFileName = "tarnwick.log";

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The logger of one target. The program's own targets pass debug records,
// every other target info and above; trace never passes.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Opens "tarnwick.log" in `log_dir` (creating the folder) and starts writing
// to it and to standard output. Throws AppError when the folder cannot be
// created or the file cannot be opened.
void init(const std::filesystem::path& log_dir, bool to_stdout = true);

// Receives every line (without its line end) and its level number for the
// page. The callback must not log.
void set_page_sink(std::function<void(const std::string& line, int level)> sink);

// Extra sinks (tests capture lines with them); they get the facility's format.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

// Flushes and detaches every sink; used at shutdown.
void shutdown();

// The sink behind "tarnwick.log": appends whole lines and moves a full file
// aside as "tarnwick_YYYY-MM-DD_HH-MM-SS.log" before it would pass the limit.
spdlog::sink_ptr make_rotating_file_sink(const std::filesystem::path& dir, Clock clock = {},
                                         std::uintmax_t max_size = kMaxFileSize);

// The longest message a line carries, in bytes; a longer one is cut.
inline constexpr size_t kMaxMessageBytes = 8 * 1024;

// The message as a line carries it: unchanged when it fits, otherwise cut at
// a character boundary and ended with a marker that gives the full length,
// kMaxMessageBytes in all.
std::string cut_message(std::string_view message);

// A formatter that writes the facility's line format, messages cut.
std::unique_ptr<spdlog::formatter> make_formatter();

// The ".log" files of the folder, most recently modified first (stable for
// ties); an unreadable folder gives an empty list.
std::vector<std::filesystem::path> list_log_files(const std::filesystem::path& dir);

// Keeps the `keep` newest log files and deletes the rest, never the file being
// written. Failures are ignored.
void prune_log_files(const std::filesystem::path& dir, size_t keep = 5);

}  // namespace vantiro::logging
