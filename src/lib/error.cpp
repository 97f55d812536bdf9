/*
 * Builds the text of an error once, at construction, so reading it later costs nothing and cannot
 * fail. The factories choose a kind, the kind chooses the prefix, and system error numbers are
 * first turned into a message with the number appended.
 */
#include "lib/error.hpp"

#include <cstring>

#include "lib/text.hpp"

namespace vantiro {
namespace {

std::string prefix_of(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Db:
      return "database error: ";
    case AppError::Kind::Io:
      return "io error: ";
    case AppError::Kind::Http:
      return "network error: ";
    case AppError::Kind::Msg:
      break;
  }
  return {};
}

const char* name_of(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Db:
      return "Db";
    case AppError::Kind::Io:
      return "Io";
    case AppError::Kind::Http:
      return "Http";
    case AppError::Kind::Msg:
      break;
  }
  return "Msg";
}

}  // namespace

// Members are initialised in declaration order, so cause_ is ready when display_ is built from it;
// swapping the fields would break this.
AppError::AppError(Kind kind, std::string cause)
    : kind_(kind), cause_(to_valid_utf8(std::move(cause))), display_(prefix_of(kind) + cause_) {}

AppError AppError::io(std::error_code code) {
  // Codes of other categories are not errno values, so strerror_r would describe them wrongly;
  // they keep their own message and get no number.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return io_errno(code.value());
  }
  return io_text(code.message());
}

AppError AppError::io_errno(int errno_value) {
  char buffer[256];
  // The GNU strerror_r returns the message, possibly not in the buffer.
  const char* message = strerror_r(errno_value, buffer, sizeof buffer);
  return io_text(std::string(message) + " (os error " + std::to_string(errno_value) + ")");
}

std::string AppError::debug() const {
  std::string quoted = "\"";
  for (char c : cause_) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return std::string(name_of(kind_)) + "(" + quoted + ")";
}

}  // namespace vantiro
