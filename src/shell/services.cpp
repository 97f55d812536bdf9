#include "shell/services.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <thread>

#include "lib/error.hpp"
#include "lib/product.hpp"

extern char** environ;

namespace vantiro::shell {
namespace {

using Service = std::function<Json(App&, Call&)>;

// Opens a web or mail address with the desktop's handler. Other schemes
// (file:, javascript:, ...) are refused: the page must not open local files.
Json open_url(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("mailto:")) {
    throw AppError::msg("only web and mail addresses can be opened");
  }
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    throw AppError::msg("no program to open links is installed (xdg-open)");
  }
  // xdg-open hands the address over and ends; reap it without blocking the caller long.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return nullptr;
}

const std::map<std::string, Service, std::less<>>& services() {
  static const std::map<std::string, Service, std::less<>> table = {
      {"app|name", [](App&, Call&) -> Json { return product::kName; }},
      {"app|version", [](App&, Call&) -> Json { return product::kVersion; }},
      {"app|identifier", [](App&, Call&) -> Json { return product::kIdentifier; }},
      {"window|set_title",
       [](App& app, Call& call) -> Json {
         app.windows().set_title(call.window_label(), call.text("title"));
         return nullptr;
       }},
      {"window|close",
       [](App& app, Call& call) -> Json {
         app.windows().close(call.window_label());
         return nullptr;
       }},
      {"window|is_focused",
       [](App& app, Call& call) -> Json {
         auto state = app.windows().get(call.window_label());
         return state && state->focused;
       }},
      {"process|exit",
       [](App& app, Call& call) -> Json {
         auto code = call.optional_u64("code");
         app.ui().quit(code ? static_cast<int>(*code & 0xFF) : 0);
         return nullptr;
       }},
      {"opener|open_url", [](App&, Call& call) -> Json { return open_url(call.text("url")); }},
  };
  return table;
}

}  // namespace

bool dispatch_shell_service(App& app, Invocation& invocation, const ServicePermission& allowed) {
  std::string_view name = invocation.command;
  if (!name.starts_with(kServicePrefix)) return false;
  name.remove_prefix(kServicePrefix.size());
  if (!allowed(invocation.window_label)) {
    invocation.responder.reject(std::string(name) + " not allowed on window \"" +
                                invocation.window_label + "\"");
    return true;
  }
  auto it = services().find(name);
  if (it == services().end()) return false;
  try {
    Call call(app, invocation);
    invocation.responder.resolve(it->second(app, call));
  } catch (const CallRejected& rejected) {
    invocation.responder.reject(rejected.what());
  } catch (const AppError& error) {
    invocation.responder.reject(error.display());
  }
  return true;
}

}  // namespace vantiro::shell
