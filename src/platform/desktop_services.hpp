// The desktop services the page may ask the shell for: message boxes, file
// dialogs, clipboard writes, opening web addresses and revealing files. One
// implementation is chosen at start: the GTK one with native windows, a
// headless one (opener only) without, or a recording stand-in for tests.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantiro::platform {

struct MessageBox {
  std::string title;
  std::string message;
  std::string kind = "info";  // "info", "warning" or "error"
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialog {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  virtual void message(const MessageBox& box) = 0;
  // A question with two answers: true for yes (or OK).
  virtual bool ask(const MessageBox& box) = 0;
  // The chosen paths; nothing when the user cancelled.
  virtual std::optional<std::vector<std::string>> open_dialog(const FileDialog& dialog) = 0;
  virtual std::optional<std::string> save_dialog(const FileDialog& dialog) = 0;
  // Puts plain text, and HTML when given, on the clipboard. Reading it is
  // not offered at all.
  virtual void write_clipboard(const std::string& text, const std::optional<std::string>& html) = 0;
  // A web or mail address in the default browser or mail program.
  virtual void open_url(const std::string& url) = 0;
  // Shows the file selected in its folder.
  virtual void reveal(const std::filesystem::path& path) = 0;
};

// Checks that an address is a web or mail address (the page must not open
// local files or run other schemes); throws AppError otherwise.
void require_web_or_mail_address(const std::string& url);

// The desktop's own opener and file manager, no windows of ours: dialogs and
// the clipboard answer that they need the desktop window.
std::unique_ptr<DesktopServices> make_headless_desktop_services();

// The recording stand-in when TARNWICK_DESKTOP_RECORD names a file: every
// call is appended to it as one JSON line, and dialogs answer the JSON value
// in TARNWICK_DIALOG_ANSWER (null when unset). Null otherwise.
std::unique_ptr<DesktopServices> make_recording_desktop_services_from_env();

}  // namespace vantiro::platform
