/*
 * Answers the page's two update requests on a pool thread, from reading the configuration to
 * swapping the program file. Both requests fetch the manifest afresh, pick this platform's entry
 * and compare its version with the running one; an install then goes on to download the package
 * into memory, verify it and write it to disk. Each stage reports failure by throwing AppError,
 * which the posted task turns into a rejection. The order matters in an install: verification
 * stands between the download and the first write.
 */
#include "updater/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "lib/base64.hpp"
#include "lib/error.hpp"
#include "lib/product.hpp"
#include "updater/minisign.hpp"

namespace vantiro::updater {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kStallSeconds = 30;
constexpr std::string_view kPlatform = "linux-x86_64";
constexpr std::string_view kServicePrefix = "plugin:updater|";

// A variable that is set but empty counts as unset, so the fallback applies.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : std::string(fallback);
}

bool is_loopback_http(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1:", "http://127.0.0.1/",
                                "http://localhost:", "http://localhost/", "http://[::1]:"}) {
    if (url.starts_with(host)) return true;
  }
  return false;
}

struct Body {
  std::string bytes;
  uint64_t cap = 0;
  bool too_large = false;
};

// libcurl calls this for each piece of the body; returning fewer bytes than it was given makes
// libcurl stop the transfer. The check precedes the append, so `bytes` never grows beyond `cap`,
// and a body of exactly `cap` bytes passes.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t n = size * count;
  if (body->bytes.size() + n > body->cap) {
    body->too_large = true;
    return 0;
  }
  body->bytes.append(data, n);
  return n;
}

// A GET over https (plain http only to this machine, for tests). Redirects
// never leave https.
std::string fetch(const std::string& url, uint64_t cap) {
  bool loopback = is_loopback_http(url);
  if (!url.starts_with("https://") && !loopback) {
    throw AppError::msg("the update address must use https");
  }
  CURL* curl = curl_easy_init();
  if (!curl) throw AppError::http("cannot start the HTTP client");
  Body body{{}, cap, false};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(product::kUserAgent).c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, loopback ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Gives up once the speed stays below 1 byte per second for 30 seconds. No limit is set on the
  // total time, so a slow but moving download of a large package can finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  // Stops libcurl from using signals for its timeouts, which matters because updater requests run
  // on a pool thread of a multi-threaded program.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Tested before `code`, because the stop in `collect` also makes the transfer fail and would
  // otherwise be reported as a general write error.
  if (body.too_large) throw AppError::msg("the update is larger than any package can be");
  if (code != CURLE_OK) throw AppError::http(curl_easy_strerror(code));
  if (status != 200) throw AppError::http("the update server answered " + std::to_string(status));
  return std::move(body.bytes);
}

// Turns a version into numbers, so that 1.10.0 ranks above 1.9.0, which a text comparison would
// reverse. A leading "v" and anything from the first "-" or "+" on are dropped: "v1.2-rc1" becomes
// {1, 2} and then {1, 2, 0}. An empty part, a sign or a number too large for `unsigned` throws.
std::vector<unsigned> version_parts(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  version = version.substr(0, version.find_first_of("-+"));
  std::vector<unsigned> parts;
  while (!version.empty()) {
    unsigned part = 0;
    auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), part);
    if (ec != std::errc()) throw AppError::msg("the update's version is not a version number");
    parts.push_back(part);
    version.remove_prefix(static_cast<size_t>(end - version.data()));
    if (!version.empty()) {
      if (version.front() != '.')
        throw AppError::msg("the update's version is not a version number");
      version.remove_prefix(1);
    }
  }
  if (parts.empty()) throw AppError::msg("the update's version is not a version number");
  // Pads to three parts, since a shorter vector compares as less than a longer one with the same
  // start: "1.2" must equal "1.2.0".
  parts.resize(std::max<size_t>(parts.size(), 3), 0);
  return parts;
}

// A missing field and one of another type both give an empty string, so the caller needs only one
// test for absence.
std::string text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

UpdateInfo parse_manifest(const std::string& text) {
  Json manifest = parse_json<Json>(text);
  if (!manifest.is_object()) throw AppError::msg("the update manifest is not valid JSON");
  UpdateInfo info;
  info.version = text_field(manifest, "version");
  info.notes = text_field(manifest, "notes");
  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && platforms->is_object()) {
    auto entry = platforms->find(kPlatform);
    if (entry != platforms->end() && entry->is_object()) {
      info.url = text_field(*entry, "url");
      info.signature = text_field(*entry, "signature");
    }
  }
  // Notes may be empty; the other three fields are required. An absent platform entry leaves `url`
  // and `signature` empty and ends here too.
  if (info.version.empty() || info.url.empty() || info.signature.empty()) {
    throw AppError::msg("the update manifest has no package for this system");
  }
  // The signature is the .minisig file, as such or in Base64.
  if (!info.signature.starts_with("untrusted comment:")) {
    try {
      info.signature = decode_base64_strict(info.signature);
    } catch (const Base64Error&) {
      throw AppError::msg("the update's signature is not valid Base64");
    }
  }
  return info;
}

// Writes the new executable beside the old one and renames it over it, so
// the old one stays whole until the new one is complete on disk.
void replace_executable(const std::filesystem::path& target, const std::string& bytes) {
  std::filesystem::path temporary = target;
  // The temporary file sits in the target's own folder because a rename replaces a file in one
  // step only within one file system.
  temporary += ".update";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) throw AppError::io_errno(errno);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw AppError::io_errno(error);
    }
    written += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the program's name on
  // an incomplete file. The mode is set again because the umask may have narrowed it at creation,
  // and a leftover temporary file keeps its old mode.
  bool synced = ::fsync(fd) == 0 && ::fchmod(fd, 0755) == 0;
  int error = errno;
  ::close(fd);
  if (!synced || ::rename(temporary.c_str(), target.c_str()) != 0) {
    // When syncing succeeded, the failure came from the rename, so its errno is taken here, before
    // `unlink` can overwrite it.
    if (synced) error = errno;
    ::unlink(temporary.c_str());
    throw AppError::io_errno(error);
  }
}

}  // namespace

UpdateConfig update_config_from_environment() {
  UpdateConfig config;
  config.endpoint = env_or("TARNWICK_UPDATE_URL", kEndpoint);
  config.public_key = env_or("TARNWICK_UPDATE_PUBKEY", kPublicKey);
  std::error_code ec;
  // On failure the path stays empty instead of throwing, so checking for updates still works;
  // `download_and_install` refuses an empty path.
  config.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  return config;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  return version_parts(candidate) > version_parts(current);
}

std::optional<UpdateInfo> check_for_update(const UpdateConfig& config) {
  if (config.endpoint.empty()) throw AppError::msg("this build has no update server");
  auto info = parse_manifest(fetch(config.endpoint, 1024 * 1024));
  if (!is_newer_version(info.version, product::kVersion)) return std::nullopt;
  return info;
}

void download_and_install(const UpdateConfig& config, const UpdateInfo& update) {
  // Checked here as well, since this function takes its `update` from the caller; an equal or
  // older version would otherwise be installed over the current one.
  if (!is_newer_version(update.version, product::kVersion)) {
    throw AppError::msg("the update " + update.version + " is not newer than this version (" +
                        std::string(product::kVersion) + ") — it was refused");
  }
  // Tested before the download, so that a package that could not be verified is not fetched at
  // all.
  if (config.public_key.empty())
    throw AppError::msg("no public key to verify updates is configured");
  std::string package = fetch(update.url, config.max_package_bytes);
  // Nothing of the package is written or run before it verifies.
  verify_minisign(package, update.signature, config.public_key);
  if (config.executable.empty()) throw AppError::msg("cannot find this program's file to update");
  replace_executable(config.executable, package);
}

// False means the name is not one of the two operations and nothing was answered. True covers a
// refusal as well, because the responder has then been used.
bool dispatch_updater_service(shell::App& app, Invocation& invocation, bool allowed) {
  if (!std::string_view(invocation.command).starts_with(kServicePrefix)) return false;
  std::string operation = invocation.command.substr(kServicePrefix.size());
  if (operation != "check" && operation != "download_and_install") return false;
  if (!allowed) {
    invocation.responder.reject("updater|" + operation + " not allowed on window \"" +
                                invocation.window_label + "\"");
    return true;
  }
  // Network and disk work stays off the UI thread.
  auto owned = std::make_shared<Responder>(std::move(invocation.responder));
  app.blocking().post([operation, owned] {
    Responder& responder = *owned;
    try {
      auto config = update_config_from_environment();
      // An install repeats the check instead of relying on an earlier answer to the page, so it
      // takes whatever version the manifest names now.
      auto update = check_for_update(config);
      if (operation == "check") {
        // No newer version is a normal answer to "check", sent as JSON null, but an error for an
        // install.
        responder.resolve(update ? Json{{"version", update->version}, {"notes", update->notes}}
                                 : Json());
        return;
      }
      if (!update) throw AppError::msg("no newer version is available");
      download_and_install(config, *update);
      responder.resolve(Json{{"version", update->version}});
    } catch (const AppError& error) {
      responder.reject(error.display());
    }
  });
  return true;
}

}  // namespace vantiro::updater
