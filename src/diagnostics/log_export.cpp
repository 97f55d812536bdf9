#include "diagnostics/log_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "diagnostics/scrub.hpp"
#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "lib/unique_fd.hpp"
#include "platform/paths.hpp"

namespace vantiro::diagnostics {
namespace {

namespace fs = std::filesystem;

// The end record of a ZIP archive without entries: libzip writes no file at
// all for one, but the user still gets a valid (empty) archive.
constexpr char kEmptyArchive[22] = {'P', 'K', 5, 6};

AppError zip_error(const std::string& text) {
  return AppError::msg("zip error: " + text);
}

// The file's bytes up to the cap, read in one pass; none when it is not a
// regular file (a folder, a pipe that would block) or cannot be read.
std::optional<std::string> read_log_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string content;
  char buffer[65536];
  while (content.size() < kMaxArchivedLogBytes) {
    size_t wanted = std::min(sizeof buffer, kMaxArchivedLogBytes - content.size());
    ssize_t got = ::read(fd.get(), buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

// A ZIP archive built in memory, so the destination is written directly and
// only once (libzip itself would write a temporary file and rename it).
class MemoryZip {
 public:
  MemoryZip() {
    zip_error_t error;
    zip_error_init(&error);
    buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer_) archive_ = zip_open_from_source(buffer_, ZIP_TRUNCATE, &error);
    if (!archive_) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      if (buffer_) zip_source_free(buffer_);
      throw zip_error(text);
    }
    zip_error_fini(&error);
    zip_source_keep(buffer_);  // the bytes are read back after the archive is closed
  }
  ~MemoryZip() {
    if (archive_) zip_discard(archive_);
    zip_source_free(buffer_);
  }
  MemoryZip(const MemoryZip&) = delete;
  MemoryZip& operator=(const MemoryZip&) = delete;

  // Adds a deflated entry (level 6) holding a copy of the text.
  void add(const std::string& name, const std::string& text) {
    void* copy = std::malloc(text.size() + 1);
    if (!copy) throw AppError::io_errno(ENOMEM);
    std::memcpy(copy, text.data(), text.size());
    zip_source_t* source = zip_source_buffer(archive_, copy, text.size(), 1);
    if (!source) {
      std::free(copy);
      throw zip_error(zip_strerror(archive_));
    }
    zip_int64_t index = zip_file_add(archive_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      throw zip_error(zip_strerror(archive_));
    }
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) !=
        0) {
      throw zip_error(zip_strerror(archive_));
    }
    ++entries_;
  }

  // Writes the central directory and answers the archive's bytes.
  std::string finish() {
    if (zip_close(archive_) != 0) throw zip_error(zip_strerror(archive_));
    archive_ = nullptr;
    if (entries_ == 0) return std::string(kEmptyArchive, sizeof kEmptyArchive);
    return read_back();
  }

 private:
  std::string read_back() {
    zip_stat_t stat;
    if (zip_source_stat(buffer_, &stat) != 0 || zip_source_open(buffer_) != 0) {
      throw zip_error(zip_error_strerror(zip_source_error(buffer_)));
    }
    std::string bytes(stat.size, '\0');
    zip_int64_t got = zip_source_read(buffer_, bytes.data(), bytes.size());
    zip_source_close(buffer_);
    if (got != static_cast<zip_int64_t>(bytes.size())) throw zip_error("short read of the archive");
    return bytes;
  }

  zip_source_t* buffer_ = nullptr;
  zip_t* archive_ = nullptr;
  size_t entries_ = 0;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw AppError::io_errno(errno);
    if (written == 0) throw AppError::io_text("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

std::string entry_name(const fs::path& path, uint32_t written) {
  std::string name = to_valid_utf8(path.filename().string());
  return name.empty() ? "log-" + std::to_string(written) + ".log" : name;
}

}  // namespace

std::vector<fs::path> list_log_files() {
  fs::path dir;
  try {
    dir = platform::app_log_dir();
  } catch (const AppError& error) {
    throw AppError::msg("cannot resolve the log folder: " + error.display());
  }
  return logging::list_log_files(dir);
}

uint32_t write_log_archive(const std::string& dest) {
  return write_log_archive(list_log_files(), dest);
}

uint32_t write_log_archive(const std::vector<fs::path>& log_files, const std::string& dest) {
  if (log_files.empty()) throw AppError::msg("no log files found yet");
  require_export_destination(dest);
  UniqueFd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (out.get() < 0) throw AppError::io_errno(errno);

  MemoryZip zip;
  uint32_t count = 0;
  try {
    for (size_t i = 0; i < log_files.size() && i < kMaxArchivedLogs; ++i) {
      auto bytes = read_log_file(log_files[i]);
      if (!bytes) continue;
      zip.add(entry_name(log_files[i], count), scrub_text(to_valid_utf8(std::move(*bytes))));
      ++count;
    }
  } catch (const AppError&) {
    // Keep the entries finished so far: the archive is still closed and written.
    try {
      write_all(out.get(), zip.finish());
    } catch (const AppError& error) {
      std::cerr << "closing the partial log archive failed: " << error.display() << '\n';
    }
    throw;
  }
  write_all(out.get(), zip.finish());
  logging::logger(logging::target::diagnostics)->info("exported {} scrubbed log files", count);
  return count;
}

}  // namespace vantiro::diagnostics
