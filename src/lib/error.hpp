// The program's one error type. Every fallible operation throws an AppError;
// the command boundary turns it into the text the page shows.
#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace vantiro {

class AppError : public std::exception {
 public:
  enum class Kind { Db, Io, Http, Msg };

  // A database failure: SQLite's own message, or a fixed text of the
  // database layer such as "Query returned no rows".
  static AppError db(std::string cause) { return {Kind::Db, std::move(cause)}; }
  // An operating-system failure, shown as "<system message> (os error N)".
  static AppError io(std::error_code code);
  static AppError io_errno(int errno_value);
  // An I/O failure the program detected itself (no system code).
  static AppError io_text(std::string cause) { return {Kind::Io, std::move(cause)}; }
  static AppError http(std::string cause) { return {Kind::Http, std::move(cause)}; }
  static AppError msg(std::string text) { return {Kind::Msg, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  // The carried value's own text, without the variant's prefix.
  const std::string& cause() const noexcept { return cause_; }
  // The text the user reads: "database error: ...", "io error: ...",
  // "network error: ..." or the message alone.
  const std::string& display() const noexcept { return display_; }
  // "Db(\"...\")" and so on, for logs written by developers for developers.
  std::string debug() const;

  const char* what() const noexcept override { return display_.c_str(); }

 private:
  AppError(Kind kind, std::string cause);

  Kind kind_;
  std::string cause_;
  std::string display_;
};

// The display text of an error, for log lines and rejections.
inline const std::string& fmt_app_error(const AppError& error) {
  return error.display();
}

}  // namespace vantiro
