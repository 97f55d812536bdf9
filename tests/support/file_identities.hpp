// The inode and modification time (ns) of every regular file below a folder:
// what tells whether a file was rewritten or replaced, even with the same
// bytes. Header-only and free of the test framework, so benchmarks built
// without the tests use it too.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vantiro::test {

struct FileIdentity {
  ino_t inode = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// By "/"-separated path relative to `root`; links are not followed.
inline std::map<std::string, FileIdentity> file_identities(const std::filesystem::path& root) {
  std::map<std::string, FileIdentity> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    found[entry.path().lexically_relative(root).generic_string()] = {
        info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
  }
  return found;
}

}  // namespace vantiro::test
