// The self-check behind `run_diagnostics`: seven checks in a fixed order
// (microphone, speech model, data folder, notes folder, configuration,
// versions, update server), each one line a user can paste into a report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "lib/json.hpp"
#include "shell/app.hpp"

namespace vantiro::diagnostics {

inline constexpr std::string_view kProbeFileName = ".tarnwick-diag-probe";
inline constexpr std::string_view kUpdateUrlVariable = "TARNWICK_UPDATE_URL";

struct DiagnosticCheck {
  std::string id;
  std::string label;
  std::string status;  // "pass", "warn" or "fail"
  std::string detail;
};
Json to_json(const DiagnosticCheck& check);

struct InputDevice {
  std::string name;
  bool is_default = false;
};

// The managed state through which the capture layer tells the self-check
// which input devices there are. `list` throws AppError when the audio host
// fails. Without this state the machine counts as having no capture devices.
struct InputDeviceSource {
  std::function<std::vector<InputDevice>()> list;
};

// Bytes available to the user on the volume that holds the path; none when
// that cannot be asked.
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
std::optional<uint64_t> statvfs_free_space(const std::filesystem::path& path);

// The update server's manifest address: TARNWICK_UPDATE_URL when set, else the
// build's endpoint (empty in this build: no endpoint configured).
std::string update_endpoint();

// Creates the folder when missing, proves it writable with a probe file that
// it alone created (never through a link planted at the probe's name) and
// rates the free space. `noun` starts the detail ("data folder").
DiagnosticCheck probe_folder(const std::string& id, const std::string& label,
                             const std::filesystem::path& folder, const std::string& noun,
                             const FreeSpaceQuery& free_space = statvfs_free_space);

// The seven checks, details scrubbed. Blocks (folder probes, up to 5 s for the
// update server). Throws AppError::http when no HTTP client can be made.
std::vector<DiagnosticCheck> collect_diagnostics(shell::App& app, db::Db& db);

// "Vantiro 0.1.0 · SHELL VERSION · WebView VERSION · linux-ARCH (KIND)".
std::string versions_line();

}  // namespace vantiro::diagnostics
