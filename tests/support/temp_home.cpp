/*
 * Redirects the process environment into a fresh folder while a TempHome lives, then restores it.
 * The constructor saves the old variables before it overwrites them, and the destructor puts them
 * back and deletes the folder. The environment is shared by the whole process, so a TempHome must
 * exist before code that reads these variables, and nested ones must end in reverse order.
 */
#include "support/temp_home.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantiro::test {
namespace fs = std::filesystem;

namespace {
constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME",
                                      "DBUS_SESSION_BUS_ADDRESS"};
}

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "vantiro-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    // nullopt keeps "was not set" apart from "was set to nothing", so the destructor knows when to
    // unset.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", (root_ / ".local/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
  // No keyring in tests: secrets go to the file store under this home.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  // A root left read-only could not be emptied. The error code keeps both calls from throwing in a
  // destructor.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path TempHome::data_dir() const {
  return root_ / ".local/share/com.morvale.vantiro";
}
fs::path TempHome::log_dir() const {
  return root_ / ".local/state/com.morvale.vantiro/logs";
}
fs::path TempHome::config_dir() const {
  return root_ / ".config/com.morvale.vantiro";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::string> files_below(const std::filesystem::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  // An error ends the walk, so a missing root gives an empty list.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_directory()) files.push_back(it->path().lexically_relative(root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vantiro::test
