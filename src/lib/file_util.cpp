/*
 * Checks paths and reads, writes and lists files through POSIX calls, turning most failures into
 * an AppError. An atomic write goes through a temporary file whose name carries a fixed mark and
 * random digits, and the same two constants let such names be recognised again. OpenDirectory
 * instead reports failure through empty results, and holds one descriptor against which its
 * entries are looked up.
 */
#include "lib/file_util.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/error.hpp"
#include "lib/ids.hpp"

namespace vantiro {
namespace fs = std::filesystem;

bool holds_nul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

AppError nul_in_path_error() {
  return AppError::io_text("file name contained an unexpected NUL byte");
}

void require_no_nul(std::string_view path) {
  if (holds_nul(path)) throw nul_in_path_error();
}

void require_export_destination(std::string_view dest) {
  require_no_nul(dest);
  if (!std::filesystem::path(dest).is_absolute()) {
    throw AppError::msg("export destination must be an absolute path: " + std::string(dest));
  }
}

namespace {
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr size_t kTemporaryRandomBytes = 6;
}  // namespace

bool is_plain_file_written_before(const std::filesystem::path& path,
                                  std::filesystem::file_time_type moment) {
  std::error_code error;
  // symlink_status looks at the link itself, and a missing or unreadable path has another type
  // than regular, so both end here.
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::regular) {
    return false;
  }
  const auto written = std::filesystem::last_write_time(path, error);
  // A failed query yields the smallest time, which would pass as older, so the error is tested
  // first. A file written exactly at the moment does not count.
  return !error && written < moment;
}

bool is_temporary_file_name(std::string_view name) {
  constexpr size_t digits = kTemporaryRandomBytes * 2;
  // At least one character must precede the mark: with 5 for the mark and 12 digits, a name of 17
  // is refused and one of 18 can pass.
  if (name.size() <= kTemporaryMark.size() + digits) return false;
  std::string_view tail = name.substr(name.size() - digits);
  std::string_view mark =
      name.substr(name.size() - digits - kTemporaryMark.size(), kTemporaryMark.size());
  return mark == kTemporaryMark &&
         tail.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

fs::path temporary_path_for(const fs::path& target) {
  fs::path temporary = target;
  // Appending with += extends the file name itself, where /= would add a path component. The
  // result stays in the target's directory, which lets a rename replace the target.
  temporary += std::string(kTemporaryMark) + random_hex(kTemporaryRandomBytes);
  return temporary;
}

fs::path write_temporary_file(const fs::path& target, std::string_view content, bool flush) {
  fs::path temporary = temporary_path_for(target);
  // O_EXCL makes the call fail if the name is already taken, so an existing file is never
  // overwritten.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw AppError::io_errno(errno);
  // The error number arrives by value, because close and unlink may change errno before the throw.
  // Every call ends in that throw, so the code after it does not run.
  auto fail = [&](int error_number) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw AppError::io_errno(error_number);
  };
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    // A write may take fewer bytes than asked: if 100 are left and 60 are written, the next round
    // sends the last 40.
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (flush && ::fsync(fd) != 0) fail(errno);
  // Closing can report a write error that was held back until now. The descriptor must not be
  // closed a second time, so this path does not use fail.
  if (::close(fd) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    throw AppError::io_errno(saved);
  }
  return temporary;
}

void write_file_atomically(const fs::path& target, std::string_view content) {
  // The content is flushed before the rename; otherwise a power cut could leave the new name on
  // incomplete data.
  fs::path temporary = write_temporary_file(target, content, true);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    throw AppError::io_errno(saved);
  }
}

std::string read_file_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::io_errno(errno);
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      throw AppError::io_errno(saved);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

namespace {

EntryType entry_type(unsigned char listed) {
  switch (listed) {
    case DT_REG:
      return EntryType::Regular;
    case DT_DIR:
      return EntryType::Directory;
    case DT_LNK:
      return EntryType::Link;
    case DT_UNKNOWN:
      return EntryType::Unknown;
    default:
      return EntryType::Other;
  }
}

EntryType entry_type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

}  // namespace

// A failed open does not throw; it leaves a negative descriptor, which is_open reports and entries
// answers with nothing.
OpenDirectory::OpenDirectory(const fs::path& dir)
    : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

OpenDirectory::~OpenDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<DirectoryEntry>> OpenDirectory::entries() const {
  if (fd_ < 0) return std::nullopt;
  // A descriptor of its own: the listing moves its position and closes it.
  int listing_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return std::nullopt;
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  DIR* listing = ::fdopendir(listing_fd);
  if (!listing) {
    ::close(listing_fd);
    return std::nullopt;
  }
  std::vector<DirectoryEntry> found;
  bool complete = true;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call. A listing cut short by an error is dropped whole.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      complete = errno == 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    found.push_back({std::string(name), entry_type(entry->d_type)});
  }
  ::closedir(listing);
  if (!complete) return std::nullopt;
  return found;
}

EntryType OpenDirectory::type_of(const DirectoryEntry& entry) const {
  if (entry.type != EntryType::Unknown) return entry.type;
  struct stat info {};
  if (::fstatat(fd_, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Other;
  return entry_type_of_mode(info.st_mode);
}

}  // namespace vantiro
