/*
 * Takes a model file from a user's path into the custom models folder and answers the id it is
 * registered under. add_custom_model checks the path and name on the calling thread, then submits
 * validate_and_copy_custom_model to the blocking pool and waits. There the source is copied to a
 * temporary name, the copy is test-loaded by the speech engine, and a move that refuses to replace
 * gives it its final name. Failures surface as AppError.
 */
#include "models/custom.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "lib/error.hpp"
#include "lib/file_util.hpp"
#include "lib/ids.hpp"
#include "lib/logging.hpp"
#include "lib/text.hpp"
#include "models/catalogue.hpp"
#include "transcribe/engine.hpp"

namespace vantiro::models {
namespace fs = std::filesystem;
namespace {

const auto& log() {
  static const auto logger = logging::logger(logging::target::models);
  return logger;
}

std::string exists_message(const std::string& name) {
  return fmt::format("a custom model named '{}' already exists — remove it first", name);
}

// The last normal component of the path, trailing separators and "."
// components set aside; none for a root or a path ending in "..".
std::optional<std::string> file_name_of(const std::string& text) {
  fs::path path(text);
  // For "/a/m.bin/" the parts are "/", "a", "m.bin" and an empty one; the empty one is dropped and
  // "m.bin" remains.
  std::vector<fs::path> parts(path.begin(), path.end());
  while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  if (parts.empty() || parts.back() == ".." || parts.back() == path.root_directory()) {
    return std::nullopt;
  }
  return parts.back().string();
}

// stat follows symbolic links, so a link to a regular file passes; a missing path answers false.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// lstat does not follow links, so even a dangling link counts as a taken name.
bool entry_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Renames without ever replacing a file that appeared at the destination.
void move_without_replacing(const fs::path& from, const fs::path& to, const std::string& name) {
  // The kernel checks and renames in one step, so no file can slip in between a test and the move.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // This file system cannot rename without replacing: a hard link cannot
    // replace either.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return;
    }
    // A taken name makes link fail with EEXIST too, so both routes end in the same message below.
    error = errno;
  }
  if (error == EEXIST) throw AppError::msg(exists_message(name));
  throw AppError::io_errno(error);
}

void copy_and_prove(const fs::path& source, const fs::path& temporary, const fs::path& destination,
                    const std::string& name) {
  std::error_code ec;
  // With no copy options an existing temporary file is an error, not overwritten.
  fs::copy_file(source, temporary, fs::copy_options::none, ec);
  if (ec) throw AppError::msg(fmt::format("copy failed: {}", AppError::io(ec).cause()));
  if (!is_valid_utf8(temporary.string())) throw AppError::msg("model path is not valid UTF-8");

  auto loaded = transcribe::load_model_file(temporary);
  if (!loaded.context) {
    log()->warn("custom model rejected ({}): {}", name, loaded.error);
    // cannot_run separates a model the engine has no support for, whose reason the user sees, from
    // a file that failed to load, whose reason goes to the log only.
    if (loaded.cannot_run) {
      throw AppError::msg(fmt::format(
          "Not a compatible Whisper GGML/GGUF model — {}, which this speech engine cannot run",
          loaded.error));
    }
    throw AppError::msg("Not a compatible Whisper GGML/GGUF model — the file failed to load");
  }
  // The trial model is released before the file gets its final name.
  loaded.context.reset();
  move_without_replacing(temporary, destination, name);
}

}  // namespace

void validate_and_copy_custom_model(const fs::path& source, const fs::path& temporary,
                                    const fs::path& destination, const std::string& name) {
  try {
    copy_and_prove(source, temporary, destination, name);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

std::string add_custom_model(shell::App& app, const std::string& path) {
  if (holds_nul(path)) throw AppError::msg("invalid file path");
  auto name = file_name_of(path);
  if (!name || !is_valid_utf8(*name)) throw AppError::msg("invalid file path");
  if (!is_model_file_name(*name)) {
    throw AppError::msg(
        "Not a compatible Whisper model — expected a whisper.cpp GGML/GGUF file (.bin or .gguf)");
  }
  // The name becomes the model's id, so it must be one.
  if (!is_valid_custom_name(*name)) throw AppError::msg("invalid file path");
  if (!is_regular_file(path)) throw AppError::msg(fmt::format("file not found: {}", path));

  auto dir = custom_models_dir();
  auto destination = dir / *name;
  // An early answer that spares a long copy; the move at the end still decides, since the name can
  // be taken meanwhile.
  if (entry_at(destination)) throw AppError::msg(exists_message(*name));

  // A name of its own per addition, so two additions never share a copy.
  auto temporary = dir / fmt::format("{}.{}.partial", *name, random_hex(6));
  // The lambda holds references to locals of this function, which stay alive because get() below
  // blocks until the job has ended.
  auto job = app.blocking().submit(
      [&] { validate_and_copy_custom_model(path, temporary, destination, *name); });
  try {
    job.get();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& error) {
    throw AppError::msg(fmt::format("validation task failed: {}", error.what()));
  }
  std::string id = std::string(kCustomPrefix) + *name;
  log()->info("custom model registered: {}", id);
  return id;
}

}  // namespace vantiro::models
