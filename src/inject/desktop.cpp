/*
 * Chooses the desktop on the first request and keeps it in the app's managed state, null included,
 * so a failed X11 attempt is not repeated.
 */
#include "inject/desktop.hpp"

#include <cstdlib>

#include "inject/scripted_desktop.hpp"
#include "lib/logging.hpp"

namespace vantiro::inject {
namespace {

std::shared_ptr<platform::InputDesktop> choose_desktop() {
  // An empty variable counts as unset.
  if (const char* script = std::getenv("TARNWICK_FAKE_DESKTOP"); script && *script) {
    return ScriptedDesktop::from_file(script);
  }
  try {
    return platform::x11_input_desktop();
  } catch (const platform::DesktopError& error) {
    logging::logger(logging::target::inject)->warn("no desktop for delivery: {}", error.what());
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<platform::InputDesktop> input_desktop(shell::App& app) {
  if (auto backend = app.try_state<DesktopBackend>()) return backend->desktop;
  app.manage(std::make_shared<DesktopBackend>(DesktopBackend{choose_desktop()}));
  // Reads the registered backend back, so callers share it even if another was registered first.
  return app.try_state<DesktopBackend>()->desktop;
}

}  // namespace vantiro::inject
