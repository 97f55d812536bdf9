// A temporary home for one test: HOME and the XDG folders point into a fresh
// folder that is removed afterwards, so no test sees another's data.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantiro::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const;  // the application's default data folder
  std::filesystem::path log_dir() const;
  std::filesystem::path config_dir() const;

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// Every file below `root` (directories left out), as sorted relative paths.
std::vector<std::string> files_below(const std::filesystem::path& root);

}  // namespace vantiro::test
