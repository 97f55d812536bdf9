// Downloads of catalogue models from the model hub: the expected SHA-256 from
// the hub's metadata, the file streamed into a ".partial" file while it is
// hashed, progress events, verification, and only then the move into place.
// Up to three attempts with growing pauses; `cancel_download` stops one,
// `cancel_all_downloads` stops them all when the application quits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "models/downloads.hpp"
#include "shell/app.hpp"

namespace vantiro::models {

inline constexpr std::string_view kDefaultHub = "https://huggingface.co";
inline constexpr std::string_view kDefaultRepo = "ggerganov/whisper.cpp";
inline constexpr std::string_view kProgressEvent = "model:download-progress";

struct HubConfig {
  // An https origin; plain http is accepted only for a loopback host.
  std::string base = std::string(kDefaultHub);
  std::string repo = std::string(kDefaultRepo);
  std::chrono::milliseconds connect_timeout{15'000};
  // A transfer that moves no byte for this long fails (and is retried).
  std::chrono::milliseconds stall_timeout{30'000};
  // The pause before the second attempt; it doubles before the third.
  std::chrono::milliseconds first_pause{2'000};
  std::chrono::milliseconds progress_interval{150};
  // None: twice the catalogue size. A file that grows past it is refused.
  std::optional<uint64_t> byte_cap;
};

// The defaults, with the base and repository taken from TARNWICK_MODEL_HUB
// and TARNWICK_MODEL_REPO when they are set.
HubConfig hub_config_from_environment();

struct DownloadProgress {
  std::string model_id;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  std::string status;  // "downloading", "verifying", "done" or "error"
  std::optional<std::string> error;
};

// Broadcasts "model:download-progress"; a failed broadcast is ignored.
void emit_download_progress(shell::App& app, const DownloadProgress& progress);

// Downloads and verifies a catalogue model. Blocks until the download has
// ended; run it on the blocking pool. Throws AppError: "unknown model '...'",
// "download already in progress", "download cancelled" (also at once, with
// no event, once the registry is closed) or the last attempt's failure.
void download_model(shell::App& app, Downloads& downloads, const std::string& model_id,
                    const HubConfig& config);

// Asks a running download of that id to stop; nothing when none runs.
void cancel_download(Downloads& downloads, const std::string& model_id);

// For the quit: asks every running download to stop and closes the registry,
// so a download asked for later is refused. Each running download removes its
// partial file and ends with "download cancelled"; this does not wait for it.
void cancel_all_downloads(Downloads& downloads);

}  // namespace vantiro::models
