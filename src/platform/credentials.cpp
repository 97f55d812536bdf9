/*
 * Keeps named secrets in the desktop keyring when the build has libsecret and a session bus is
 * set, and otherwise in one file per name in the user's configuration folder. A read asks the
 * keyring first and the file second, a write turns to the file only when the keyring refuses, and
 * a delete goes to both. The name serves unchanged as keyring attribute and as file name.
 */
#include "platform/credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/error.hpp"
#include "platform/paths.hpp"

#ifdef VANTIRO_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace vantiro::platform {
namespace fs = std::filesystem;

namespace {

// --- the keyring -----------------------------------------------------------

#ifdef VANTIRO_HAVE_LIBSECRET
const SecretSchema* schema() {
  // Items are found by the single attribute "name"; the null entry ends the list. Lookup, store
  // and clear must pass this same schema to meet the same items.
  static const SecretSchema kSchema = {
      "com.morvale.vantiro.Credential",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

// Without a session bus there is no keyring to ask; asking would only wait
// for a time-out.
bool keyring_reachable() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A variable that is set but empty counts as no bus.
  return bus && *bus;
}

// An error and a missing item both answer none, which sends credential_get on to the file.
std::optional<std::string> keyring_get(const std::string& name) {
  if (!keyring_reachable()) return std::nullopt;
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
  if (error) g_error_free(error);
  if (!secret) return std::nullopt;
  // The value is copied out first, because secret_password_free wipes and frees libsecret's
  // buffer.
  std::string value(secret);
  secret_password_free(secret);
  return value;
}

// False, whether for want of a bus or for a refusal by the keyring, is what makes credential_set
// write the file.
bool keyring_set(const std::string& name, const std::string& secret) {
  if (!keyring_reachable()) return false;
  GError* error = nullptr;
  std::string label = "Vantiro " + name;
  gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                 nullptr, &error, "name", name.c_str(), nullptr);
  if (error) g_error_free(error);
  return ok;
}

void keyring_delete(const std::string& name) {
  if (!keyring_reachable()) return;
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "name", name.c_str(), nullptr);
  if (error) g_error_free(error);
}
#else
std::optional<std::string> keyring_get(const std::string&) {
  return std::nullopt;
}
bool keyring_set(const std::string&, const std::string&) {
  return false;
}
void keyring_delete(const std::string&) {}
#endif

// --- the file fallback -----------------------------------------------------

fs::path credential_dir() {
  return user_config_dir() / kAppIdentifier / "credentials";
}

// The error number is passed in because clean-up calls such as close and unlink may overwrite
// errno before the message is built.
[[noreturn]] void fail(std::string_view name, int error_number) {
  throw AppError::msg("cannot store " + std::string(name) +
                      " in the credential store: " + std::strerror(error_number));
}

// Writes to a hidden temporary file in the same folder and renames it over the target, so a reader
// finds the old secret or the new one, not a part of it.
void file_set(std::string_view name, std::string_view secret) {
  fs::path dir = credential_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) fail(name, ec.value());
  ::chmod(dir.c_str(), 0700);
  fs::path target = dir / name;
  fs::path temporary = dir / ("." + std::string(name) + ".tmp");
  ::unlink(temporary.c_str());
  // O_EXCL refuses an existing file, which is why a leftover is unlinked first; the mode applies
  // from creation on, before a byte is written.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail(name, errno);
  const char* data = secret.data();
  size_t left = secret.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      fail(name, saved);
    }
    // A write may take only a part: of 100 bytes with 60 written, the next round starts at byte 60
    // with 40 left.
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    fail(name, saved);
  }
  // The flush above comes first so that a crash does not leave the final name on unwritten data.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.c_str());
    fail(name, saved);
  }
}

std::optional<std::string> file_get(std::string_view name) {
  std::ifstream in(credential_dir() / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::optional<std::string> credential_get(std::string_view name) {
  try {
    if (auto secret = keyring_get(std::string(name))) return secret;
    return file_get(name);
  } catch (const AppError&) {
    return std::nullopt;  // no home folder: nothing can be stored either
  }
}

void credential_set(std::string_view name, std::string_view secret) {
  if (keyring_set(std::string(name), std::string(secret))) {
    // The keyring holds it now; an older file copy must not linger.
    std::error_code ec;
    fs::remove(credential_dir() / name, ec);
    return;
  }
  file_set(name, secret);
}

void credential_delete(std::string_view name) {
  keyring_delete(std::string(name));
  std::error_code ec;
  fs::remove(credential_dir() / name, ec);
  // fs::remove does not count a missing file as an error, so a name without a file passes.
  if (ec) fail(name, ec.value());
}

}  // namespace vantiro::platform
