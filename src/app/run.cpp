#include "app/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/setup.hpp"
#include "export/pdf.hpp"
#include "inject/pill.hpp"
#include "lib/error.hpp"
#include "lib/logging.hpp"
#include "models/download.hpp"
#include "platform/desktop_services.hpp"
#include "platform/paths.hpp"
#include "share/share.hpp"
#include "shell/app.hpp"
#include "shell/server.hpp"
#include "shell/services.hpp"
#include "updater/updater.hpp"
#include "vault/attachment_route.hpp"
#ifdef VANTIRO_HAVE_GUI
#include "platform/desktop_services_gtk.hpp"
#include "shell/gui/native_shell.hpp"
#endif

namespace vantiro {
namespace {

constexpr int kFaultExitCode = 101;
// How long a termination signal waits for the pages to save, as a closing
// window does.
constexpr std::chrono::milliseconds kFlushBeforeQuit{1500};

struct Options {
  bool headless = false;
  uint16_t port = config::kDefaultPort;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--port" && i + 1 < argc) {
      std::string_view value = argv[++i];
      unsigned port = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
        return std::nullopt;
      }
      options.port = static_cast<uint16_t>(port);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Runs `work` on a thread with an 8 MiB stack and waits for it; false when no
// such thread can be made.
bool run_on_large_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

// SIGINT and SIGTERM end the application in order. They are blocked in every
// thread and taken by one waiting thread (`end_on_signals`).
sigset_t block_termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// The first SIGINT or SIGTERM (a logout, a shutdown, `kill`) has the main
// window's pages save the typing they hold, as closing the window does, and
// quits once they have or after a bound; the second ends the process at once.
void end_on_signals(sigset_t signals, std::weak_ptr<shell::App> weak, shell::Server* transport) {
  int received = 0;
  sigwait(&signals, &received);
  if (auto app = weak.lock()) {
    app->ui().post([weak, transport] {
      auto alive = weak.lock();
      if (!alive) return;
      size_t pages = transport->page_count("main");
      if (pages == 0) return alive->ui().quit(0);
      shell::close_after_flush(
          *alive, "main", kFlushBeforeQuit, [ui = &alive->ui()] { ui->quit(0); }, pages);
    });
  }
  sigwait(&signals, &received);
  std::fprintf(stderr, "second %s: ending at once\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  std::_Exit(128 + received);
}

// The shell's command handler: the application's commands, then the shell's
// own services; an unknown name is rejected here.
void handle_invoke(shell::App& app, Invocation invocation) {
  std::string name = invocation.command;
  bool services_allowed = config::window_has_shell_services(invocation.window_label);
  if (updater::dispatch_updater_service(app, invocation, services_allowed)) return;
  if (shell::dispatch_shell_service(app, invocation, config::window_has_shell_services)) return;
  if (!dispatch_command(app, command_table(), std::move(invocation))) {
    invocation.responder.reject(command_not_found(name));
  }
}

// Native windows when this build has them, a display can be opened and
// --headless was not given; otherwise the windows are records only.
bool use_native_windows(const Options& options) {
#ifdef VANTIRO_HAVE_GUI
  if (options.headless) return false;
  if (shell::gui::open_display()) return true;
  logging::logger(logging::target::lib)->info("no display to open: running headless");
  return false;
#else
  (void)options;
  return false;
#endif
}

std::shared_ptr<platform::DesktopServices> choose_desktop_services(bool native) {
  if (auto recording = platform::make_recording_desktop_services_from_env()) return recording;
#ifdef VANTIRO_HAVE_GUI
  if (native) return platform::make_gtk_desktop_services();
#else
  (void)native;
#endif
  return platform::make_headless_desktop_services();
}

void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  logging::logger(logging::target::lib)->error("{}", message);
}

#ifdef VANTIRO_HAVE_GUI
// PDF export through the native window's web view.
class WebViewPrinter : public exporting::PagePrinter {
 public:
  explicit WebViewPrinter(shell::gui::NativeShell& shell) : shell_(shell) {}
  void print(const std::string& label, const std::string& dest,
             exporting::ReplySender reply) override {
    shell_.print_to_pdf(label, dest,
                        [reply](std::optional<std::string> error) { reply.send({error}); });
  }

 private:
  shell::gui::NativeShell& shell_;
};

// The native windows, or none (the app then runs headless, its page still
// open to a browser) when their module cannot be loaded.
std::unique_ptr<shell::gui::NativeShell> load_native_shell_or_warn(shell::App& app, uint16_t port,
                                                                   const shell::Tokens& tokens) {
  try {
    return shell::gui::load_native_shell(app, "http://127.0.0.1:" + std::to_string(port), tokens);
  } catch (const AppError& error) {
    fail_start(error.display() + "; running without windows");
    return nullptr;
  }
}
#endif

// Starts this executable again in place of the process, with the same
// arguments; on failure the process simply ends.
void restart_self(char** argv) {
  std::fflush(nullptr);
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "cannot restart: %s\n", std::strerror(errno));
}

}  // namespace

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: vantiro [--headless] [--port N]\n");
    return 2;
  }
  sigset_t signals = block_termination_signals();

  try {
    logging::init(platform::app_log_dir());
  } catch (const AppError& error) {
    std::fprintf(stderr, "cannot start logging: %s\n", error.display().c_str());
    return kFaultExitCode;
  }

  std::vector<shell::WindowConfig> windows;
  if (!run_on_large_stack([&] { windows = config::startup_windows(); })) {
    fail_start("unable to create thread with 8MiB stack");
    return kFaultExitCode;
  }

  const bool native = use_native_windows(*options);
  auto app = shell::App::create();
  app->manage(choose_desktop_services(native));
  if (auto recording = share::recording_share_target_from_env()) app->manage(recording);
  for (const auto& window : windows) app->windows().create(window);
  shell::Tokens tokens({"main", "splashscreen", "dictation-pill"});

  shell::ServerHooks hooks;
  hooks.invoke = [app](Invocation&& invocation) {
    // Calls are dispatched on the UI thread, one at a time, and only after
    // setup: setup is the first task the UI loop runs.
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    app->ui().post([app, owned] { handle_invoke(*app, std::move(*owned)); });
  };
  hooks.attachment = [app](const std::string& encoded_path) {
    return vault::handle_attachment_request(*app, encoded_path);
  };
  hooks.focus = [app](const std::string& label, bool focused) {
    app->ui().post([app, label, focused] { app->windows().report_focus(label, focused); });
  };

  std::unique_ptr<shell::Server> server;
  try {
    server = std::make_unique<shell::Server>(options->port, tokens, hooks);
  } catch (const AppError& error) {
    fail_start("Failed to start: " + error.display());
    return kFaultExitCode;
  }
  shell::Server* transport = server.get();
  app->set_event_sink([transport](const Json& message) { transport->broadcast(message); });
  // A stand-in printer chosen by the environment comes first: the first
  // registration of a state wins.
  if (auto fake = exporting::fake_printer_from_env()) {
    app->manage<exporting::PagePrinter>(exporting::one_job_per_window(app->ui(), fake));
  }
  shell::WindowManager::OperationSink on_screen;
#ifdef VANTIRO_HAVE_GUI
  std::unique_ptr<shell::gui::NativeShell> native_shell;
  if (native) native_shell = load_native_shell_or_warn(*app, server->port(), tokens);
  if (native_shell) {
    inject::prepare_dictation_pill(*app);
    native_shell->attach();
    on_screen = [shell = native_shell.get()](const std::string& label, const Json& operation) {
      shell->apply(label, operation);
    };
    app->manage<exporting::PagePrinter>(
        exporting::one_job_per_window(app->ui(), std::make_shared<WebViewPrinter>(*native_shell)));
  }
#endif
  app->windows().set_operation_sink(
      [transport, on_screen](const std::string& label, const Json& operation) {
        // A browser tab opened with a window's address acts as that window too.
        transport->send_to_window(label, operation);
        if (on_screen) on_screen(label, operation);
      });
  // The window records belong to the app: a callback of theirs that held the
  // app would keep it alive for good.
  app->windows().on_all_closed([ui = &app->ui()] { ui->quit(0); });
  logging::set_page_sink(
      [weak = std::weak_ptr<shell::App>(app)](const std::string& line, int level) {
        auto alive = weak.lock();
        if (!alive || alive->shutting_down()) return;
        // The queued task holds the app weakly too: a task still queued when
        // the runtime stops would otherwise keep the app, and with it the
        // runtime, alive past the end of the process.
        alive->runtime().post([weak, line, level] {
          if (auto app = weak.lock())
            app->emit("log://log", Json{{"message", line}, {"level", level}});
        });
      });

  // Setup is queued before the transport starts, so it is the UI loop's first
  // task and no call that arrives early can run before it. The start line
  // follows a successful setup only: scripts wait for it as the sign of a good
  // start.
  const std::string address =
      "http://127.0.0.1:" + std::to_string(server->port()) + "/?token=" + tokens.token("main");
  app->ui().post([&app, address] {
    try {
      setup_app(*app);
    } catch (const AppError& error) {
      fail_start("Failed to setup app: error encountered during setup hook: " + error.display());
      app->ui().quit_now(kFaultExitCode);
      return;
    }
    std::printf("Vantiro is running at %s\n", address.c_str());
    std::fflush(stdout);
  });
  server->start();

  std::thread(end_on_signals, signals, std::weak_ptr<shell::App>(app), transport).detach();

  int exit_code = app->ui().run();

  // Nothing may reach the transport once it is gone: detach every path to it
  // and let the worker threads finish before it is destroyed.
  // A running take sees the shutdown at its next tick and ends, keeping
  // nothing; downloads are told here, and each removes its partial file.
  app->begin_shutdown();
  if (auto downloads = app->try_state<models::Downloads>())
    models::cancel_all_downloads(*downloads);
  logging::set_page_sink({});
  app->set_event_sink({});
  app->windows().set_operation_sink({});
#ifdef VANTIRO_HAVE_GUI
  if (native_shell) native_shell->detach();
#endif
  app->runtime().shutdown();
  app->blocking().shutdown();
  server->stop();
  app->ui().discard_pending();
  logging::shutdown();
  if (shell::restart_requested()) restart_self(argv);
  return exit_code;
}

}  // namespace vantiro
