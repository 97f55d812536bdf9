#include <dlfcn.h>

#include <filesystem>

#include "lib/error.hpp"
#include "shell/gui/native_shell.hpp"

namespace vantiro::shell::gui {
namespace {

using MakeShell = NativeShell* (*)(App*, const char*, const Tokens*);

// Beside the running executable, by its full path: nothing from the search
// path or the environment is loaded in its place.
std::filesystem::path module_path() {
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw AppError::msg("cannot find the executable's folder: " + ec.message());
  return executable.parent_path() / kWebViewModule;
}

}  // namespace

std::unique_ptr<NativeShell> load_native_shell(App& app, std::string origin, const Tokens& tokens) {
  auto path = module_path();
  // Kept loaded for the life of the process: GTK and WebKit keep their own
  // state and threads.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw AppError::msg("cannot load the native windows: " + std::string(::dlerror()));
  auto make = reinterpret_cast<MakeShell>(::dlsym(module, "vantiro_make_webkit_shell"));
  if (!make)
    throw AppError::msg("cannot load the native windows: " + path.string() + " is not ours");
  return std::unique_ptr<NativeShell>(make(&app, origin.c_str(), &tokens));
}

}  // namespace vantiro::shell::gui
