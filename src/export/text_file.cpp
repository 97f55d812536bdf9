/*
 * Writes a text to a file through POSIX calls and offers this as a command, which checks the
 * destination and then waits while a blocking job does the writing.
 */
#include "export/text_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>

#include "lib/error.hpp"
#include "lib/file_util.hpp"

namespace vantiro::exporting {

void write_text_file(const std::string& dest, std::string_view contents) {
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw AppError::io_errno(errno);
  while (!contents.empty()) {
    // One call may accept only part of the text: if 4 of 10 bytes are taken, the next round writes
    // the other 6. An interrupted call wrote nothing and is repeated unchanged.
    ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // close() may overwrite errno, so the cause is kept first.
      int saved = errno;
      ::close(fd);
      if (written == 0) throw AppError::io_text("failed to write whole buffer");
      throw AppError::io_errno(saved);
    }
    contents.remove_prefix(static_cast<size_t>(written));
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) throw AppError::io_errno(errno);
}

std::span<const Command> export_commands() {
  static const Command kCommands[] = {
      {"export_text_file", true,
       [](Call& call) -> Json {
         auto dest = call.text("dest");
         auto contents = call.text("contents");
         require_export_destination(dest);
         auto job = call.app().blocking().submit([&] { write_text_file(dest, contents); });
         try {
           job.get();
         } catch (const AppError&) {
           throw;
         } catch (const std::exception& failure) {
           throw AppError::msg(std::string("export task failed: ") + failure.what());
         }
         return nullptr;
       }},
  };
  return kCommands;
}

}  // namespace vantiro::exporting
