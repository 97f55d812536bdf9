// The native shell of GTK and WebKitGTK, built into the web-view module (its
// tests link it directly).
#pragma once

#include <memory>
#include <string>

#include "shell/gui/native_shell.hpp"

namespace vantiro::shell::gui {

class WebKitShell final : public NativeShell {
 public:
  WebKitShell(App& app, std::string origin, const Tokens& tokens);
  ~WebKitShell() override;
  WebKitShell(const WebKitShell&) = delete;
  WebKitShell& operator=(const WebKitShell&) = delete;

  void attach() override;
  void detach() override;
  void apply(const std::string& label, const Json& operation) override;
  void print_to_pdf(const std::string& label, const std::string& dest, PrintDone done) override;

  // GTK's callbacks reach the windows through it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<NativeShell> make_webkit_shell(App& app, std::string origin, const Tokens& tokens);

}  // namespace vantiro::shell::gui

// The module's entry point; the caller owns the answer.
extern "C" vantiro::shell::gui::NativeShell* vantiro_make_webkit_shell(
    vantiro::shell::App* app, const char* origin, const vantiro::shell::Tokens* tokens);
