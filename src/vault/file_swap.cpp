#include "vault/file_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>

#include "lib/crash_point.hpp"
#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/hash.hpp"
#include "lib/ids.hpp"
#include "lib/text.hpp"
#include "vault/file_names.hpp"

namespace vantiro::vault {
namespace fs = std::filesystem;

namespace {

// As many as the kernel follows in one path.
constexpr int kMaxLinkHops = 40;
constexpr int kMaxConflictCopies = 999;
// Rounds of swapping when other programs keep removing and creating the file.
constexpr int kMaxSwapRounds = 8;
// Marks a file moved out of a note's place; see `aside_path_for`.
constexpr std::string_view kAsideMark = ".aside-";
constexpr size_t kAsideRandomBytes = 6;

int rename_with(const fs::path& from, const fs::path& to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
}

bool unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Renames without replacing what is there (EEXIST then).
int rename_new(const fs::path& from, const fs::path& to) {
  int error = rename_with(from, to, RENAME_NOREPLACE);
  if (!unsupported(error)) return error;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// True when a process has the open file open for writing: the kernel then
// refuses a read lease. None when the file system cannot tell.
std::optional<bool> open_for_writing(int fd) {
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
  return std::nullopt;
}

bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::optional<std::string> read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// What to do with a file that was moved out of a note's place, where only
// programs that opened it before can still write it.
enum class Fate { Drop, Keep };

Fate fate_of(const fs::path& file, const KnownVersions& known) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? Fate::Drop : Fate::Keep;  // a link holds no text
  std::optional<bool> writing = open_for_writing(fd);
  struct stat before {
  }, after{};
  bool looked = ::fstat(fd, &before) == 0;
  std::optional<std::string> bytes = read_all(fd);
  looked = looked && ::fstat(fd, &after) == 0;
  ::close(fd);
  // Still being written, or changing while it was read: what it will hold
  // is not known yet.
  if (writing.value_or(false) || !looked || !S_ISREG(before.st_mode) || !bytes ||
      !same_state(before, after)) {
    return Fate::Keep;
  }
  // An emptied file that nobody writes any more holds nothing to lose.
  if (bytes->empty() && writing.has_value()) return Fate::Drop;
  bool is_known = std::find(known.begin(), known.end(), sha256_hex(*bytes)) != known.end();
  return is_known ? Fate::Drop : Fate::Keep;
}

// Gives `file` the first free conflict-copy name beside `beside`.
fs::path keep_as_conflict_copy(const fs::path& file, const fs::path& beside) {
  std::string time = conflict_copy_time();
  for (int n = 1; n <= kMaxConflictCopies; ++n) {
    fs::path copy = conflict_copy_name(beside, time, n);
    int error = rename_new(file, copy);
    if (error == 0) return copy;
    if (error != EEXIST) throw AppError::io_errno(error);
  }
  throw AppError::msg("no free name for a conflict copy of " + to_valid_utf8(beside.string()));
}

// Removes the file moved aside, or keeps it beside `beside`; on a failure to
// keep it, `undo` puts things back before the failure is thrown.
std::optional<fs::path> settle(const fs::path& aside, const fs::path& beside,
                               const KnownVersions& known, const std::function<void()>& undo) {
  if (fate_of(aside, known) == Fate::Drop) {
    ::unlink(aside.c_str());
    return std::nullopt;
  }
  try {
    return keep_as_conflict_copy(aside, beside);
  } catch (const AppError&) {
    undo();
    throw;
  }
}

bool names_directory(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

fs::path follow_links(const fs::path& path) {
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return current;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  throw AppError::io_errno(ELOOP);
}

fs::path conflict_copy_name(const fs::path& file, const std::string& time, int n) {
  std::string name = std::string(file_stem(file.filename().string())) + " (conflict " + time;
  if (n > 1) name += ' ' + std::to_string(n);
  return file.parent_path() / (name + ").md");
}

std::string conflict_copy_time() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H%M%S", &local);
  return std::string(text, length);
}

namespace {

// Swaps `temporary`, named as `aside_path_for` names, in for what is at
// `target`; see `swap_into_place`.
std::optional<fs::path> swap_aside_into_place(const fs::path& temporary, const fs::path& target,
                                              const KnownVersions& known) {
  for (int round = 0; round < kMaxSwapRounds; ++round) {
    int error = rename_with(temporary, target, RENAME_EXCHANGE);
    if (error == 0) {
      // `temporary` now names what was at `target`.
      crash_point("mirror.moved-aside");
      auto swap_back = [&] { rename_with(temporary, target, RENAME_EXCHANGE); };
      if (names_directory(temporary)) {
        swap_back();
        throw AppError::io_errno(EISDIR);
      }
      return settle(temporary, target, known, swap_back);
    }
    if (error == ENOENT) {
      // Nothing there (or the directory is gone, which the plain rename tells).
      error = rename_new(temporary, target);
      if (error == 0) return std::nullopt;
      if (error == EEXIST) continue;  // created meanwhile: swap with it
      throw AppError::io_errno(error);
    }
    if (!unsupported(error)) throw AppError::io_errno(error);
    // A file system without exchange: what is there is moved aside first,
    // and only a file created in the instant between is replaced unseen.
    auto kept = take_away(target, known);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw AppError::io_errno(errno);
    return kept;
  }
  throw AppError::io_errno(EBUSY);
}

}  // namespace

fs::path aside_path_for(const fs::path& path) {
  fs::path aside = path;
  aside += std::string(kAsideMark) + random_hex(kAsideRandomBytes);
  return aside;
}

std::optional<fs::path> aside_file_origin(const fs::path& path) {
  std::string name = path.filename().string();
  constexpr size_t digits = kAsideRandomBytes * 2;
  if (name.size() <= kAsideMark.size() + digits) return std::nullopt;
  size_t mark = name.size() - digits - kAsideMark.size();
  if (name.compare(mark, kAsideMark.size(), kAsideMark) != 0 ||
      name.find_first_not_of("0123456789abcdef", mark + kAsideMark.size()) != std::string::npos) {
    return std::nullopt;
  }
  return path.parent_path() / name.substr(0, mark);
}

std::optional<fs::path> settle_aside_file(const fs::path& aside, const KnownVersions& known) {
  auto origin = aside_file_origin(aside);
  if (!origin) return std::nullopt;
  if (fate_of(aside, known) == Fate::Drop) {
    ::unlink(aside.c_str());
    return std::nullopt;
  }
  return keep_as_conflict_copy(aside, *origin);
}

std::optional<fs::path> swap_into_place(const fs::path& temporary, const fs::path& target,
                                        const KnownVersions& known) {
  if (names_directory(target)) throw AppError::io_errno(EISDIR);
  // Swapped under a name that no clean-up of temporary files removes: after
  // the exchange it holds what was at `target` until it is settled, and a
  // crash in between must not lose it.
  fs::path aside = aside_path_for(target);
  if (int error = rename_new(temporary, aside)) throw AppError::io_errno(error);
  try {
    return swap_aside_into_place(aside, target, known);
  } catch (const AppError&) {
    // The new bytes go back to the caller's temporary file, which it removes.
    ::rename(aside.c_str(), temporary.c_str());
    throw;
  }
}

std::optional<fs::path> take_away(const fs::path& path, const KnownVersions& known) {
  if (names_directory(path)) return std::nullopt;
  fs::path aside = aside_path_for(path);
  if (rename_new(path, aside) != 0) return std::nullopt;
  crash_point("mirror.moved-aside");
  return settle(aside, path, known, [&] { rename_new(aside, path); });
}

}  // namespace vantiro::vault
