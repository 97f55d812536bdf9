// The updater: the manifest at the update endpoint names the newest version,
// the package's address and its Minisign signature. A newer package is
// downloaded, verified with the public key this build trusts and only then
// installed, by replacing the executable in one rename. The page then
// restarts the application through the process service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/router.hpp"

namespace vantiro::updater {

// Build settings: the update server's manifest address and the public key
// that verifies its packages. This build has neither, so it never updates
// unless the environment names them (TARNWICK_UPDATE_URL and
// TARNWICK_UPDATE_PUBKEY, for tests).
inline constexpr std::string_view kEndpoint = "";
inline constexpr std::string_view kPublicKey = "";

struct UpdateConfig {
  std::string endpoint;
  std::string public_key;
  std::filesystem::path executable;  // the file an update replaces
  uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

UpdateConfig update_config_from_environment();

struct UpdateInfo {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;  // the text of the package's .minisig file
};

// Whether `candidate` ("1.2.3") is a later version than `current`.
bool is_newer_version(std::string_view candidate, std::string_view current);

// Reads the manifest; nothing when it offers no newer version. Throws
// AppError.
std::optional<UpdateInfo> check_for_update(const UpdateConfig& config);

// Downloads the package, verifies its signature and replaces the executable;
// on any failure the executable is left as it was. Throws AppError.
void download_and_install(const UpdateConfig& config, const UpdateInfo& update);

// The page's "plugin:updater|check" and "plugin:updater|download_and_install":
// answered from the blocking pool. True when the name was an updater service.
bool dispatch_updater_service(shell::App& app, Invocation& invocation, bool allowed);

}  // namespace vantiro::updater
