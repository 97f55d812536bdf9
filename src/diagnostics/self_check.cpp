/*
 * Runs a self-check of the program and answers one pass, warn or fail entry per area, with text
 * the user can read. The checks run one after another on the calling thread, and most problems
 * become an entry's detail instead of an exception. Everything that needs the database is read in
 * one go under its lock into a plain record, so the folder probes and the network request that
 * follow do not hold it. Details may carry paths and error texts, so they are all scrubbed in one
 * last pass before the list is returned.
 */
#include "diagnostics/self_check.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "db/sqlite.hpp"
#include "diagnostics/scrub.hpp"
#include "lib/error.hpp"
#include "lib/ids.hpp"
#include "lib/product.hpp"
#include "models/catalogue.hpp"
#include "platform/data_dir.hpp"
#include "vault/notes_dir.hpp"

// The updater's manifest address, set when a build has an update server.
#ifndef VANTIRO_UPDATE_ENDPOINT
#define VANTIRO_UPDATE_ENDPOINT ""
#endif

namespace vantiro::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShellName = "vantiro-shell";
constexpr uint64_t kMiB = 1'048'576;
constexpr uint64_t kGiB = 1'073'741'824;
constexpr long kUpdateTimeoutMs = 5'000;
// A manifest is a few kilobytes; a larger answer is not one.
constexpr size_t kMaxManifestBytes = 4 * kMiB;

// Shared constructor of an entry. The status is plain text, and the checks here use "pass", "warn"
// and "fail".
DiagnosticCheck check(std::string_view id, std::string_view label, std::string_view status,
                      std::string detail) {
  return {std::string(id), std::string(label), std::string(status), std::move(detail)};
}

// Divides by 1024³ and keeps one decimal: 1,610,612,736 bytes give "1.5". The result is rounded,
// so it is for display only, and thresholds must be compared on the byte count.
std::string format_gb(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kGiB);
  return text;
}

// ---- microphone -----------------------------------------------------------

DiagnosticCheck microphone_check(shell::App& app) {
  auto fail = [](std::string detail) { return check("mic", "Microphone", "fail", detail); };
  std::vector<InputDevice> devices;
  auto source = app.try_state<InputDeviceSource>();
  try {
    // A missing source or an unset `list` leaves `devices` empty, so either ends in the same "no
    // input devices" failure as a machine without a microphone.
    if (source && source->list) devices = source->list();
  } catch (const AppError& error) {
    return fail("audio host error: " + error.display());
  }
  if (devices.empty()) return fail("no input devices found — check OS microphone permissions");
  std::string found = std::to_string(devices.size()) + " input device(s) found";
  bool has_default = std::any_of(devices.begin(), devices.end(),
                                 [](const InputDevice& device) { return device.is_default; });
  if (has_default) return check("mic", "Microphone", "pass", found);
  // Devices without a default only warn, since there is still something to record from.
  return check("mic", "Microphone", "warn", found + "; no system default set");
}

// ---- speech model ---------------------------------------------------------

DiagnosticCheck model_check(shell::App& app) {
  auto result = [](std::string_view status, std::string detail) {
    return check("model", "Speech model", status, std::move(detail));
  };
  auto model_id = models::resolve_active_model(app);
  if (!model_id) {
    return result("warn", "no model selected — dictation is disabled until one is downloaded");
  }
  const std::string quoted = "'" + *model_id + "'";
  fs::path path;
  try {
    path = models::resolve_model_path(*model_id);
  } catch (const AppError& error) {
    return result("fail", error.display());
  }
  std::error_code ec;
  // The `error_code` overload does not throw on a file system error, so a missing file becomes an
  // entry. Any other error in reading the size is reported as missing too.
  uint64_t size = fs::file_size(path, ec);
  if (ec) return result("fail", quoted + " is selected but its file is missing — re-download it");
  // A file of exactly 1,048,576 bytes still counts as truncated; one byte more passes.
  if (size <= kMiB) {
    return result("fail", quoted + " file is truncated (" + std::to_string(size) +
                              " bytes) — re-download it");
  }
  // Rounds to the nearest whole number, halves upwards: 1,572,864 bytes are 1.5 MiB and show as "2
  // MB".
  auto megabytes = std::llround(static_cast<double>(size) / kMiB);
  return result("pass", quoted + " present (" + std::to_string(megabytes) + " MB)");
}

// ---- database and folders -------------------------------------------------

struct StoreFacts {
  std::optional<fs::path> data_dir;
  std::string data_dir_error;
  std::optional<fs::path> notes_dir;
  std::string notes_dir_error;
  int64_t settings = 0;
  int64_t bad_settings = 0;
  std::string quick_check;
};

void scan_settings(db::Connection& conn, StoreFacts& facts) {
  try {
    db::Statement statement(conn.raw(), "SELECT key, value FROM settings");
    while (statement.step()) {
      auto row = statement.row();
      std::string value;
      try {
        // The key is read only so that a key that is not text throws and the row is skipped; its
        // value is not used.
        row.text(0);
        value = row.text(1);
      } catch (const AppError&) {
        continue;  // not a row of two texts
      }
      // Counted only after both columns were read, so a skipped row appears in neither number. If
      // stepping fails midway, the rows counted so far stay counted.
      ++facts.settings;
      // `accept` only tests the syntax and does not throw on bad input. A stored value must be
      // JSON itself: "dark" with its quotes is valid, the bare word dark is not.
      if (!Json::accept(value)) ++facts.bad_settings;
    }
  } catch (const AppError&) {
    // A table that cannot be read counts as no rows; quick_check tells why.
  }
}

// SQLite answers a single row "ok" for a sound database and otherwise rows describing problems, of
// which only the first is kept. A failure to run the check becomes text as well, which
// `config_check` treats as not "ok".
std::string quick_check(db::Connection& conn) {
  try {
    db::Statement statement(conn.raw(), "PRAGMA quick_check");
    if (!statement.step()) return "quick_check failed: " + std::string(db::kNoRows);
    return statement.row().text(0);
  } catch (const AppError& error) {
    return "quick_check failed: " + error.cause();
  }
}

StoreFacts read_store_facts(db::Db& db) {
  StoreFacts facts;
  // Held until the function returns, so the settings and the quick check are read under one lock.
  // Each folder is resolved in its own try block, so one failing does not keep the other facts
  // from being gathered.
  auto conn = db.lock();
  try {
    facts.data_dir = resolve_data_dir();
  } catch (const AppError& error) {
    facts.data_dir_error = error.display();
  }
  try {
    facts.notes_dir = vault::resolve_notes_dir(*conn);
  } catch (const AppError& error) {
    facts.notes_dir_error = error.display();
  }
  scan_settings(*conn, facts);
  facts.quick_check = quick_check(*conn);
  return facts;
}

DiagnosticCheck folder_check(std::string_view id, std::string_view label,
                             const std::optional<fs::path>& folder, const std::string& error,
                             std::string_view noun) {
  // A folder that could not be resolved fails with the stored error text, and nothing is created
  // or written on disk.
  if (!folder) return check(id, label, "fail", error);
  return probe_folder(std::string(id), std::string(label), *folder, std::string(noun));
}

DiagnosticCheck config_check(const StoreFacts& facts) {
  // Both conditions must hold. An empty settings table passes with "0 settings valid", while one
  // bad value among twelve fails with "1/12 settings unreadable".
  if (facts.bad_settings == 0 && facts.quick_check == "ok") {
    return check("config", "Configuration", "pass",
                 std::to_string(facts.settings) + " settings valid; database quick_check ok");
  }
  return check("config", "Configuration", "fail",
               std::to_string(facts.bad_settings) + "/" + std::to_string(facts.settings) +
                   " settings unreadable; quick_check: " + facts.quick_check);
}

// ---- the probe file ---------------------------------------------------------

// Creates a probe file that did not exist before. O_EXCL with O_NOFOLLOW
// never opens through a link planted at the name; when the name is taken the
// probe goes to a fresh name beside it.
int create_probe(const fs::path& folder, fs::path& created) {
  // The first attempt uses the plain name and the next three a random suffix. Only a taken name is
  // worth another try; any other error, such as a missing permission, would recur and ends the
  // loop at once.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string name(kProbeFileName);
    if (attempt > 0) name.append("-").append(random_hex(6));
    fs::path path = folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) {
      // Also set when the open failed, so the caller may remove this path only if it got a valid
      // descriptor.
      created = path;
      return fd;
    }
  }
  return -1;
}

// Writes "ok" to a probe file of our own and removes it; the error text, or
// none when the folder took the write.
std::optional<std::string> write_probe(const fs::path& folder) {
  fs::path created;
  int fd = create_probe(folder, created);
  if (fd < 0) return AppError::io_errno(errno).cause();
  bool written = ::write(fd, "ok", 2) == 2;
  // Saved at once, because the `close` and `unlink` below can overwrite `errno`.
  int write_errno = errno;
  // The result matters: some file systems report a failed write only on closing. Errors are
  // returned after the unlink, so a failed probe does not leave its file behind on purpose.
  bool closed = ::close(fd) == 0;
  int close_errno = errno;
  ::unlink(created.c_str());  // only the file this probe created; a failure is ignored
  if (!written) return AppError::io_errno(write_errno).cause();
  if (!closed) return AppError::io_errno(close_errno).cause();
  return std::nullopt;
}

// ---- versions ---------------------------------------------------------------

std::string architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  struct utsname name {};
  // `name` is local, but the return type is a string, so the machine name is copied before it goes
  // away.
  return ::uname(&name) == 0 ? name.machine : "unknown";
#endif
}

// The web engine's version: pages run in the user's browser in this build,
// so the core does not know it.
std::string web_engine_version() {
  return "unknown";
}

// ---- update server ----------------------------------------------------------

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// libcurl may call this many times per answer, each time with the next piece. Returning fewer
// bytes than were offered makes the transfer fail, which keeps the body at 4 MiB or less.
size_t collect_manifest(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  if (body->size() + size * count > kMaxManifestBytes) return 0;  // aborts the transfer
  body->append(data, size * count);
  return size * count;
}

// Fetches the manifest and sorts the outcome in order: no status line, a status outside 200 to
// 299, a broken or non-JSON body, then success. None of these is worse than a warning, as the
// program works without updates.
DiagnosticCheck updater_check() {
  auto result = [](std::string_view status, std::string detail) {
    return check("updater", "Update server", status, std::move(detail));
  };
  std::string endpoint = update_endpoint();
  if (endpoint.empty()) return result("warn", "no update endpoint configured");

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw AppError::http("cannot create the HTTP client");
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, endpoint.c_str());
  // Limits both the address and its redirects to HTTP and HTTPS; otherwise a configured address
  // could name another scheme that libcurl supports, such as a local file.
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  // Covers the whole transfer, redirects included, not just the connection, so a slow server
  // delays the report by about five seconds at most.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kUpdateTimeoutMs);
  // Keeps libcurl from using signals for timeouts, which is needed in a program with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_manifest);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl.get());

  // A status line counts as an answer; what goes wrong after it is the body's
  // problem, not the connection's.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) {
    const char* reason = code == CURLE_OPERATION_TIMEDOUT ? "timeout" : "connection error";
    return result("warn",
                  std::string("not reachable (") + reason + ") — fine while updates aren't live");
  }
  if (status < 200 || status > 299) {
    return result(
        "warn", "endpoint answered HTTP " + std::to_string(status) + " — updates aren't live yet");
  }
  // An answer cut off by the size cap or the timeout arrives here with a good status but a failed
  // `code`, and is reported like invalid JSON.
  if (code != CURLE_OK || !Json::accept(body)) {
    return result("warn", "reachable, but the manifest is not valid JSON");
  }
  return result("pass", "manifest reachable and valid JSON");
}

}  // namespace

Json to_json(const DiagnosticCheck& check) {
  return Json{
      {"id", check.id}, {"label", check.label}, {"status", check.status}, {"detail", check.detail}};
}

// Counts the blocks open to unprivileged users, in units of the fragment size: 262,144 blocks of
// 4,096 bytes are 1 GiB. The cast comes first so that the product is computed in 64 bits.
std::optional<uint64_t> statvfs_free_space(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::string update_endpoint() {
  // The environment variable wins over the built-in address whenever it is set, even to an empty
  // text, which `updater_check` reports as no endpoint configured.
  const char* configured = std::getenv(std::string(kUpdateUrlVariable).c_str());
  return configured ? configured : VANTIRO_UPDATE_ENDPOINT;
}

// Creates the folder if needed, proves it writable with a real file, and only then looks at the
// space. The space query is a parameter, so the thresholds can be exercised without filling a
// disk.
DiagnosticCheck probe_folder(const std::string& id, const std::string& label,
                             const fs::path& folder, const std::string& noun,
                             const FreeSpaceQuery& free_space) {
  auto result = [&](std::string_view status, std::string detail) {
    return check(id, label, status, std::move(detail));
  };
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return result("fail", noun + " is not writable — cannot create: " + AppError::io(ec).cause());
  if (auto error = write_probe(folder)) {
    return result("fail", noun + " is not writable — cannot write: " + *error);
  }
  auto available = free_space(folder);
  // The write already succeeded, so not knowing the free space does not count against the folder.
  if (!available) return result("pass", noun + " writable (free space unknown)");
  std::string gb = format_gb(*available);
  // Compared in bytes, not on the rounded text: 1.97 GiB prints as "2.0" and still warns. From 2
  // GiB up it passes, from 200 MiB up it warns, and below that it fails although the write worked.
  if (*available >= 2 * kGiB) return result("pass", noun + " writable, " + gb + " GB free");
  if (*available >= 200 * kMiB) {
    return result("warn", noun + " writable; " + gb + " GB free is getting low");
  }
  return result("fail",
                noun + " writable, but only " + gb + " GB free — recordings and models will fail");
}

std::string versions_line() {
#ifdef NDEBUG
  constexpr std::string_view kBuildKind = "release";
#else
  constexpr std::string_view kBuildKind = "debug";
#endif
  const std::string separator = " · ";
  return std::string(product::kName) + " " + std::string(product::kVersion) + separator +
         std::string(kShellName) + " " + std::string(product::kVersion) + separator + "WebView " +
         web_engine_version() + separator + "linux-" + architecture() + " (" +
         std::string(kBuildKind) + ")";
}

// The entries keep this order in the answer. The store facts must be read before the folder and
// configuration checks that use them.
std::vector<DiagnosticCheck> collect_diagnostics(shell::App& app, db::Db& db) {
  std::vector<DiagnosticCheck> checks;
  checks.push_back(microphone_check(app));
  checks.push_back(model_check(app));
  StoreFacts facts = read_store_facts(db);
  checks.push_back(
      folder_check("data_dir", "Data folder", facts.data_dir, facts.data_dir_error, "data folder"));
  checks.push_back(folder_check("notes_dir", "Notes folder", facts.notes_dir, facts.notes_dir_error,
                                "notes folder"));
  checks.push_back(config_check(facts));
  checks.push_back(check("versions", "Versions", "pass", versions_line()));
  checks.push_back(updater_check());
  // Runs after the last check so that no detail is missed; an entry added below this loop would
  // leave unscrubbed.
  for (auto& each : checks) each.detail = scrub_text(each.detail);
  return checks;
}

}  // namespace vantiro::diagnostics
