// Native windows on the desktop: a GTK window with a WebKitGTK web view for
// every window record of the shell, showing our page with that window's
// token. The window records stay the truth; this follows them (creation,
// show, focus, close, title, ...) and reports what the user does back to
// them (focus changes, closing). Everything here runs on the UI thread, which
// runs GTK's main loop.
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
  // `origin` is the page server's "http://127.0.0.1:PORT".
  NativeShell(App& app, std::string origin, const Tokens& tokens);
  ~NativeShell();
  NativeShell(const NativeShell&) = delete;
  NativeShell& operator=(const NativeShell&) = delete;

  // Hands the UI thread to GTK's main loop and follows the window records:
  // the existing ones now, later ones when they are created.
  void attach();
  // Detaches from the window records and destroys the native windows (UI
  // thread, after the loop ended).
  void detach();

  // A window operation of the shell ({"window": OP, ...}); any thread.
  void apply(const std::string& label, const Json& operation);

  // Prints the page of a window to a PDF file; `done` gets nothing on
  // success or the failure text. UI thread.
  using PrintDone = std::function<void(std::optional<std::string> error)>;
  void print_to_pdf(const std::string& label, const std::string& dest, PrintDone done);

  // GTK's callbacks reach the windows through it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantiro::shell::gui
