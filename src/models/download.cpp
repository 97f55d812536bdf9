/*
 * Fetches catalogue models over HTTP with libcurl and puts them in place only after they pass
 * their checks. download_model registers a cancel flag under the model's id, then runs up to three
 * attempts; each asks the hub for a checksum, streams the body through a Transfer into a partial
 * file, and renames it at the end. While the transfer's thread writes, a GrowingFileHash thread
 * reads the same file back. The cancel flag is the state shared by all these stages, and they poll
 * it, so a cancel takes precedence over other failures within an attempt. Without a checksum from
 * the hub the download goes on, with only a size check where the server stated no length.
 */
#include "models/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "lib/error.hpp"
#include "lib/hash.hpp"
#include "lib/logging.hpp"
#include "lib/product.hpp"
#include "lib/unique_fd.hpp"
#include "models/catalogue.hpp"
#include "platform/curl.hpp"

namespace vantiro::models {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kReceiveBuffer = 256 * 1024;
constexpr size_t kMaxMetadataBytes = 1024 * 1024;
constexpr uint64_t kMiB = 1024 * 1024;
// How often a transfer looks at its cancel flag while it waits for data.
constexpr int kCancelPollMs = 50;
constexpr auto kPauseSlice = std::chrono::milliseconds(20);

const auto& log() {
  static const auto logger = logging::logger(logging::target::models);
  return logger;
}

std::string os_error(int errno_value) {
  return AppError::io_errno(errno_value).cause();
}

using platform::CurlPtr;
using platform::is_loopback_http;

std::string hub_url(const HubConfig& config, std::string_view path) {
  std::string_view base = config.base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}{}", base, path);
}

// A handle with what every request to the hub shares: the User-Agent,
// redirects that never leave https, the time-outs.
CurlPtr new_hub_request(const HubConfig& config, const std::string& url, char* error_buffer) {
  // Plain http is allowed for a loopback base only; redirects below must go to https even then.
  bool plain_loopback = is_loopback_http(config.base);
  if (!config.base.starts_with("https://") && !plain_loopback) {
    throw AppError::http(fmt::format("the model hub address must use https: {}", config.base));
  }
  CurlPtr curl = platform::new_curl_handle();
  if (!curl) throw AppError::http("cannot create an HTTP client");
  CURL* handle = curl.get();
  error_buffer[0] = '\0';
  // libcurl keeps this pointer without copying the buffer, so the caller's array must outlive the
  // handle. String options such as the URL are copied, which is why temporaries will do there.
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(product::kUserAgent).c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, plain_loopback ? "http,https" : "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Statuses of 400 and above become a curl error, so an error page is not written out as model
  // data.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals, which do not mix with transfers on several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(config.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  return curl;
}

struct Outcome {
  CURLcode code = CURLE_OK;
  bool stalled = false;  // no byte arrived for the stall time-out
};

// Runs the request to its end. Every 50 ms at most it looks at the cancel
// flag and at how long no byte has arrived, so a cancellation or a stall ends
// it during a connect or a silent transfer too.
Outcome perform(CURL* curl, const std::atomic<bool>& cancel, std::chrono::milliseconds stall) {
  CURLM* multi = curl_multi_init();
  if (!multi) return {CURLE_OUT_OF_MEMORY};
  curl_multi_add_handle(multi, curl);
  // Stays in place when the loop ends by cancel, stall or a multi error, since no completion
  // message arrives then; such an end can't pass for success.
  Outcome outcome{CURLE_ABORTED_BY_CALLBACK};
  // The stall clock starts before the connection does, so connecting and waiting for headers count
  // as silence too.
  auto last_byte_at = Clock::now();
  curl_off_t received = 0;
  int running = 1;
  while (running > 0 && !cancel.load()) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    curl_off_t now_received = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &now_received);
    if (now_received != received) {
      received = now_received;
      last_byte_at = Clock::now();
    } else if (running > 0 && Clock::now() - last_byte_at >= stall) {
      outcome.stalled = true;
      break;
    }
    // Sleeps until a socket is ready or the poll time is over, which bounds how late a cancel is
    // noticed.
    if (running > 0) curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
      outcome.code = message->data.result;
    }
  }
  // The easy handle must leave the multi handle before cleanup; it stays with the caller, who may
  // still query it for the status and URL.
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return outcome;
}

AppError request_failure(CURL* curl, CURLcode code, const char* error_buffer) {
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
    return AppError::http(fmt::format("HTTP status {} for url ({})", status, url ? url : ""));
  }
  // The error buffer holds the more detailed text, but curl can leave it empty; then the generic
  // text for the code serves.
  return AppError::http(error_buffer[0] ? error_buffer : curl_easy_strerror(code));
}

size_t collect_body(char* data, size_t, size_t length, void* user) {
  auto& body = *static_cast<std::string*>(user);
  // Taking fewer bytes than offered makes curl abort the request, so an oversized answer ends as a
  // missing checksum.
  if (body.size() + length > kMaxMetadataBytes) return 0;
  body.append(data, length);
  return length;
}

// The hub's SHA-256 of the file: the `lfs.oid` of the first entry whose path
// is the file name. Any failure answers none.
std::optional<std::string> fetch_expected_hash(const HubConfig& config, std::string_view file,
                                               const std::atomic<bool>& cancel) {
  try {
    char error_buffer[CURL_ERROR_SIZE];
    auto curl = new_hub_request(
        config, hub_url(config, fmt::format("/api/models/{}/paths-info/main", config.repo)),
        error_buffer);
    std::string request = dump_json(Json{{"paths", Json::array({std::string(file)})}});
    std::string body;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    // POSTFIELDS is not copied by libcurl: request must live until perform returns.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    auto outcome = perform(curl.get(), cancel, config.stall_timeout);
    curl_slist_free_all(headers);
    if (outcome.stalled || outcome.code != CURLE_OK) return std::nullopt;

    auto infos = parse_json<Json>(body);
    if (!infos.is_array()) return std::nullopt;
    for (const auto& info : infos) {
      if (!info.is_object() || info.value("path", Json()) != file) continue;
      auto lfs = info.find("lfs");
      // An entry for the file without usable lfs data ends the search; later entries are not
      // tried.
      if (lfs == info.end() || !lfs->is_object()) return std::nullopt;
      auto oid = lfs->find("oid");
      if (oid == lfs->end() || !oid->is_string()) return std::nullopt;
      return oid->get<std::string>();
    }
  } catch (const AppError&) {
  }
  return std::nullopt;
}

// Hex digests may differ in case: "AB12" equals "ab12".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

AppError cancelled() {
  return AppError::msg("download cancelled");
}

// The SHA-256 of the partial file, computed on a thread of its own that
// reads back what the transfer has written (from the page cache), so hashing
// overlaps the transfer and costs the transfer's thread nothing. A cancel
// stops it between two pieces: the rest of a large file can take seconds.
class GrowingFileHash {
 public:
  // `fd` is open for reading on the file being written.
  GrowingFileHash(int fd, const std::atomic<bool>& cancel)
      : fd_(fd), cancel_(cancel), thread_([this] { run(); }) {}
  ~GrowingFileHash() { stop(); }
  GrowingFileHash(const GrowingFileHash&) = delete;
  GrowingFileHash& operator=(const GrowingFileHash&) = delete;

  // The file now holds `total` bytes.
  void written(uint64_t total) {
    // Stored without the mutex, so the writing thread does not contend for it on each piece. Going
    // from 1,000,000 to 1,100,000 bytes crosses the 1,048,576 mark and wakes the reader; going on
    // to 1,200,000 does not.
    uint64_t before = available_.exchange(total);
    // Waking the reader for every piece costs more than it saves.
    if (total / kStep != before / kStep) wake();
  }

  // Hashes the rest and answers the hexadecimal digest.
  std::string finish_hex() {
    {
      // Must come after the last written(): the reader takes this flag to mean that the total is
      // final. The tail after the last whole step is hashed now, even if no wake announced it.
      std::lock_guard lock(mutex_);
      complete_ = true;
    }
    changed_.notify_all();
    stop();
    // stop() has joined the thread, so failure_ and hash_ can be read here without a lock.
    if (failure_) std::rethrow_exception(failure_);
    return hash_.finish_hex();
  }

 private:
  // Serves both as the spacing of wake-ups and as the largest single read.
  static constexpr uint64_t kStep = 1024 * 1024;

  // Since available_ changes outside the mutex, taking the lock once makes sure the reader is not
  // between testing its condition and falling asleep, where it would miss the notification.
  void wake() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  void run() {
    std::vector<char> buffer(kStep);
    uint64_t hashed = 0;
    try {
      while (true) {
        bool complete = false;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return available_ > hashed || complete_ || stopping_; });
          // finish_hex sets complete_ before stopping_, so a finishing reader goes on to hash the
          // rest; a bare stop, as from the destructor, leaves here.
          if (stopping_ && !complete_) return;
          complete = complete_;
        }
        // Read after complete_ was sampled: if that was true, this is the final total and one more
        // pass covers the file.
        uint64_t target = available_;
        while (hashed < target) {
          if (cancel_.load()) throw cancelled();
          auto want = static_cast<size_t>(std::min<uint64_t>(kStep, target - hashed));
          // pread may return less than asked; the loop continues from the new offset. Zero bytes
          // means the file is shorter than was announced, reported as EIO.
          ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(hashed));
          if (got <= 0) throw AppError::io_errno(got < 0 ? errno : EIO);
          hash_.update({buffer.data(), static_cast<size_t>(got)});
          hashed += static_cast<uint64_t>(got);
        }
        if (complete) return;
      }
    } catch (...) {
      // An exception leaving a thread function would end the process, so it is kept for finish_hex
      // to rethrow.
      failure_ = std::current_exception();
    }
  }

  // Joins the thread, so it also waits for the pass in progress: the inner loop looks at the
  // cancel flag, not at stopping_. A second call does nothing more, because the thread is no
  // longer joinable.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Borrowed: the owner has to keep it open until this object is destroyed.
  int fd_;
  const std::atomic<bool>& cancel_;
  Sha256 hash_;
  std::exception_ptr failure_;
  std::atomic<uint64_t> available_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool complete_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once everything above exists
};

// One transfer of the file into its ".partial" file: written piece by piece
// and hashed as it grows, with progress events no closer than the configured
// interval.
class Transfer {
 public:
  // The app, entry, config and flag are held by reference and must outlive the transfer. Without a
  // configured cap, a size_mb of 75 allows 150 MiB, or 157,286,400 bytes.
  Transfer(shell::App& app, const ModelCatalogEntry& entry, const HubConfig& config,
           const std::atomic<bool>& cancel, fs::path partial)
      : app_(app),
        entry_(entry),
        config_(config),
        cancel_(cancel),
        partial_(std::move(partial)),
        cap_(config.byte_cap.value_or(2 * entry.size_mb * kMiB)) {}
  ~Transfer() { discard(); }

  static size_t on_body(char* data, size_t, size_t length, void* user) {
    return static_cast<Transfer*>(user)->receive(data, length);
  }

  // Streams the body; throws the failure, with the partial file removed.
  void run(CURL* curl, const char* error_buffer) {
    curl_ = curl;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // A failure inside the body callback comes back from curl as a mere write error; the checks
    // below put the cancel and the stored cause ahead of that code.
    auto outcome = perform(curl, cancel_, config_.stall_timeout);
    if (outcome.code == CURLE_OK && !failure_ && !file_) open();  // an empty body
    if (cancel_.load()) throw cancelled();
    if (failure_) throw *failure_;
    if (outcome.stalled) {
      throw AppError::http(
          fmt::format("the transfer stalled: no data for {} ms", config_.stall_timeout.count()));
    }
    if (outcome.code != CURLE_OK) throw request_failure(curl, outcome.code, error_buffer);
    // Closing can report a write error that write itself did not. The read descriptor stays open,
    // because hashing may still be under way.
    if (int error = file_.reset()) throw AppError::io_errno(error);
  }

  uint64_t downloaded() const { return downloaded_; }
  uint64_t total() const { return total_; }
  // False when the body ran until the connection closed.
  bool length_stated() const { return length_stated_; }
  std::string finish_hash() { return hash_->finish_hex(); }

  // Moves the verified file into place; the partial file is gone either way.
  void move_to(const fs::path& model_path) {
    // The old model file, if there is one, is replaced in a single step. Clearing the path
    // afterwards stops discard from unlinking; if the rename fails, the path remains and the
    // destructor removes the file.
    if (::rename(partial_.c_str(), model_path.c_str()) != 0) throw AppError::io_errno(errno);
    partial_.clear();
  }

  void discard() {
    // Destroying the hash joins its thread, which has to happen before reader_ closes the
    // descriptor it reads from.
    hash_.reset();
    file_.reset();
    reader_.reset();
    if (!partial_.empty()) ::unlink(partial_.c_str());
    partial_.clear();
  }

 private:
  size_t receive(const char* data, size_t length) {
    if (cancel_.load()) return 0;
    // Exceptions must not pass through libcurl's C frames. The cause is stored in failure_, and
    // returning 0 makes curl abort.
    try {
      if (!file_) open();
      // Checked before writing and on the bytes received, so it also holds when the server stated
      // no length.
      if (downloaded_ + length > cap_) {
        throw AppError::http(fmt::format("the file is larger than expected (over {} bytes)", cap_));
      }
      write_all(data, length);
      downloaded_ += length;
      // Announced only after write_all has returned, so the hashing thread does not read past what
      // is in the file.
      hash_->written(downloaded_);
      report_progress();
      return length;
    } catch (const AppError& error) {
      failure_ = error;
    } catch (const std::exception& error) {
      failure_ = AppError::msg(error.what());
    }
    return 0;
  }

  void write_all(const char* data, size_t length) {
    while (length > 0) {
      ssize_t written = ::write(file_.get(), data, length);
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        throw AppError::msg(
            fmt::format("write failed (disk full?): {}", os_error(written < 0 ? errno : ENOSPC)));
      }
      data += written;
      length -= static_cast<size_t>(written);
    }
  }

  // Runs at the first piece of the body, when the headers are known, or from run() if the body was
  // empty. A negative length means none was stated; the catalogue size then stands in as the total
  // for progress events. A stated length over the cap is refused before the file is created.
  void open() {
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    length_stated_ = length >= 0;
    total_ = length_stated_ ? static_cast<uint64_t>(length) : entry_.size_mb * kMiB;
    if (length >= 0 && total_ > cap_) {
      throw AppError::http(fmt::format("the file is larger than expected ({} bytes)", total_));
    }
    file_.reset(::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file_) reader_.reset(::open(partial_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file_ || !reader_) {
      throw AppError::msg(fmt::format("cannot create file {} (disk full or permissions?): {}",
                                      partial_.string(), os_error(errno)));
    }
    hash_.emplace(reader_.get(), cancel_);
    // Counting from here, the first progress event comes only after a full interval.
    last_progress_ = Clock::now();
  }

  void report_progress() {
    auto now = Clock::now();
    if (now - last_progress_ < config_.progress_interval) return;
    last_progress_ = now;
    emit_download_progress(app_, {std::string(entry_.id), downloaded_, total_, "downloading", {}});
  }

  shell::App& app_;
  const ModelCatalogEntry& entry_;
  const HubConfig& config_;
  const std::atomic<bool>& cancel_;
  fs::path partial_;
  uint64_t cap_;
  CURL* curl_ = nullptr;
  UniqueFd file_;
  UniqueFd reader_;
  std::optional<GrowingFileHash> hash_;  // made with the file; ends before its reader closes
  uint64_t downloaded_ = 0;
  uint64_t total_ = 0;
  bool length_stated_ = false;
  Clock::time_point last_progress_;
  std::optional<AppError> failure_;
};

// A body that ends with its connection, when no checksum vouches for it,
// is all that tells a complete file from one cut short; a model far below
// its catalogue size would fail every take, so it is refused (and retried).
void refuse_if_short(const ModelCatalogEntry& entry, uint64_t downloaded) {
  // Whole-number arithmetic for a 90 percent limit: with size_mb 100 the nominal size is
  // 104,857,600 bytes, and anything from 94,371,840 bytes up is accepted.
  uint64_t nominal = entry.size_mb * kMiB;
  if (downloaded * 10 >= nominal * 9) return;
  throw AppError::msg(
      fmt::format("the download of {} ended early: {} bytes of about {} — please retry", entry.file,
                  downloaded, nominal));
}

void download_attempt(shell::App& app, const ModelCatalogEntry& entry,
                      const std::atomic<bool>& cancel, const HubConfig& config) {
  auto expected = fetch_expected_hash(config, entry.file, cancel);
  // A cancelled metadata request also answers none, so this check comes before the warning about
  // missing checksums.
  if (cancel.load()) throw cancelled();
  if (!expected) {
    log()->warn("could not fetch checksum metadata for {}; download will not be verified",
                entry.file);
  }

  char error_buffer[CURL_ERROR_SIZE];
  auto curl = new_hub_request(
      config, hub_url(config, fmt::format("/{}/resolve/main/{}", config.repo, entry.file)),
      error_buffer);
  auto model_path = resolve_model_path(entry.id);
  fs::path partial = model_path;
  // Appends to the file name instead of adding a component, so the partial file sits in the
  // model's own folder and the final rename stays within it.
  partial += ".partial";

  Transfer transfer(app, entry, config, cancel, partial);
  transfer.run(curl.get(), error_buffer);
  emit_download_progress(
      app, {std::string(entry.id), transfer.downloaded(), transfer.total(), "verifying", {}});
  // A body shorter than its stated length already fails inside curl, so only an unstated length
  // needs this test.
  if (!expected && !transfer.length_stated()) refuse_if_short(entry, transfer.downloaded());
  // Blocks until the hashing thread has caught up with the whole file, and rethrows its failure if
  // it had one.
  std::string actual = transfer.finish_hash();
  if (expected && !equal_ignoring_ascii_case(*expected, actual)) {
    throw AppError::msg(fmt::format(
        "checksum mismatch for {} (expected {}, got {}) — the download may be corrupted, please "
        "retry",
        entry.file, *expected, actual));
  }
  // A cancel that came while the file was being verified still wins.
  if (cancel.load()) throw cancelled();
  transfer.move_to(model_path);
  log()->info("downloaded {} ({} bytes, sha256 {})", entry.file, transfer.downloaded(), actual);
}

// Waits, but no longer than the flag stays clear; false when it was set.
bool pause_unless_cancelled(std::chrono::milliseconds pause, const std::atomic<bool>& cancel) {
  auto until = Clock::now() + pause;
  while (Clock::now() < until) {
    if (cancel.load()) return false;
    // Sleeps in slices of at most 20 ms, so a cancel does not have to wait out the pause.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPauseSlice, until - Clock::now()));
  }
  return !cancel.load();
}

void run_attempts(shell::App& app, const ModelCatalogEntry& entry, const std::atomic<bool>& cancel,
                  const HubConfig& config) {
  constexpr int kAttempts = 3;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // With the default first pause, attempt 2 waits 2000 ms (times 1) and attempt 3 waits 4000 ms
    // (times 2).
    if (attempt > 1 && !pause_unless_cancelled(config.first_pause * (1 << (attempt - 2)), cancel)) {
      throw cancelled();
    }
    try {
      download_attempt(app, entry, cancel, config);
      return;
    } catch (const AppError& error) {
      // Whatever error the cancel caused, the caller sees "download cancelled" and no further
      // attempt is made.
      if (cancel.load()) throw cancelled();
      log()->warn("download attempt {} failed: {}", attempt, error.display());
      if (attempt == kAttempts) throw;
    }
  }
}

}  // namespace

HubConfig hub_config_from_environment() {
  HubConfig config;
  // A variable that is set but empty counts as unset and keeps the default.
  if (const char* base = std::getenv("TARNWICK_MODEL_HUB"); base && *base) config.base = base;
  if (const char* repo = std::getenv("TARNWICK_MODEL_REPO"); repo && *repo) config.repo = repo;
  return config;
}

void emit_download_progress(shell::App& app, const DownloadProgress& progress) {
  Json payload = Json::object();
  payload["model_id"] = progress.model_id;
  payload["downloaded"] = progress.downloaded;
  payload["total"] = progress.total;
  payload["status"] = progress.status;
  if (progress.error) payload["error"] = *progress.error;
  app.emit(kProgressEvent, std::move(payload));
}

void download_model(shell::App& app, Downloads& downloads, const std::string& model_id,
                    const HubConfig& config) {
  const auto* entry = find_catalogue_entry(model_id);
  if (!entry) throw AppError::msg(fmt::format("unknown model '{}'", model_id));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // The closed test and the registration share one lock, so cancel_all_downloads either finds
    // this flag or has already closed the registry. The id as key allows one download per model at
    // a time.
    std::lock_guard lock(downloads.mutex);
    if (downloads.closed) throw cancelled();
    if (!downloads.cancel_flags.emplace(model_id, cancel).second) {
      throw AppError::msg("download already in progress");
    }
  }

  // The error is held back until the id is out of the registry, so a listener that retries on the
  // "error" event is not told that a download is already in progress.
  std::optional<AppError> failure;
  try {
    run_attempts(app, *entry, *cancel, config);
  } catch (const AppError& error) {
    failure = error;
  } catch (const std::exception& error) {
    failure = AppError::msg(fmt::format("download failed: {}", error.what()));
  }
  {
    std::lock_guard lock(downloads.mutex);
    downloads.cancel_flags.erase(model_id);
  }
  if (failure) {
    emit_download_progress(app, {model_id, 0, 0, "error", failure->display()});
    throw *failure;
  }
  emit_download_progress(app, {model_id, 0, 0, "done", {}});
}

void cancel_download(Downloads& downloads, const std::string& model_id) {
  // Only sets the flag; the running download_model removes its own entry once it has wound down.
  std::lock_guard lock(downloads.mutex);
  if (auto found = downloads.cancel_flags.find(model_id); found != downloads.cancel_flags.end()) {
    found->second->store(true);
  }
}

void cancel_all_downloads(Downloads& downloads) {
  std::lock_guard lock(downloads.mutex);
  downloads.closed = true;
  for (auto& entry : downloads.cancel_flags) entry.second->store(true);
}

}  // namespace vantiro::models
