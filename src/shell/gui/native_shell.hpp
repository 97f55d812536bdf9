// Native windows on the desktop: a GTK window with a web view for every
// window record of the shell, showing our page with that window's token. The
// window records stay the truth; the shell follows them (creation, show,
// focus, close, title, ...) and reports what the user does back to them
// (focus changes, closing). Everything here runs on the UI thread, which runs
// GTK's main loop.
//
// The web view lives in a module of its own beside the executable, loaded
// only when the app opens native windows: its libraries take longer to load
// than the rest of the app takes to start, and a headless start needs none
// of them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/json.hpp"
#include "shell/app.hpp"
#include "shell/tokens.hpp"

namespace vantiro::shell::gui {

// Opens the display for GTK; false when there is none (or it cannot be
// opened), in which case the application runs headless.
bool open_display();

class NativeShell {
 public:
  virtual ~NativeShell() = default;

  // Hands the UI thread to GTK's main loop and follows the window records:
  // the existing ones now, later ones when they are created.
  virtual void attach() = 0;
  // Detaches from the window records and destroys the native windows (UI
  // thread, after the loop ended).
  virtual void detach() = 0;

  // A window operation of the shell ({"window": OP, ...}); any thread.
  virtual void apply(const std::string& label, const Json& operation) = 0;

  // Prints the page of a window to a PDF file; `done` gets nothing on
  // success or the failure text. UI thread.
  using PrintDone = std::function<void(std::optional<std::string> error)>;
  virtual void print_to_pdf(const std::string& label, const std::string& dest, PrintDone done) = 0;
};

// The name of the web-view module, beside the executable.
inline constexpr const char* kWebViewModule = "vantiro-webview.so";

// Loads the web-view module and makes its shell; `origin` is the page
// server's "http://127.0.0.1:PORT". Throws AppError when the module cannot
// be loaded.
std::unique_ptr<NativeShell> load_native_shell(App& app, std::string origin, const Tokens& tokens);

}  // namespace vantiro::shell::gui
