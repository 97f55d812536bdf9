#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>

#include "lib/logging.hpp"
#include "platform/desktop_services.hpp"
#include "shell/gui/navigation.hpp"
#include "shell/gui/webkit_shell.hpp"
#include "shell/services.hpp"

namespace vantiro::shell::gui {
namespace {

// GTK's main loop as the UI thread's loop: queued UI tasks run from an idle
// callback, one wake-up at a time.
class GtkDriver : public UiDriver {
 public:
  explicit GtkDriver(UiLoop& ui) : ui_(ui), loop_(g_main_loop_new(nullptr, FALSE)) {}
  ~GtkDriver() override { g_main_loop_unref(loop_); }

  void wake() override {
    if (wake_pending_.exchange(true)) return;
    // At the default priority, so commands are not starved by redraws.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          auto* driver = static_cast<GtkDriver*>(self);
          driver->wake_pending_ = false;
          driver->ui_.run_pending();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  void run() override { g_main_loop_run(loop_); }
  void stop() override {
    // Through the loop itself, so a stop that comes before run() still ends it.
    g_idle_add(
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }

 private:
  UiLoop& ui_;
  GMainLoop* loop_;
  std::atomic<bool> wake_pending_{false};
};

// How long closing the main window waits for its page to save what it holds.
constexpr std::chrono::milliseconds kFlushBeforeClose{1500};

struct NativeWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WindowConfig config;
  // A window created hidden is mapped (all but one pixel) off the screen, out
  // of the window manager's hands: its page loads and paints as in a window
  // on the screen, and nobody sees it before the show operation.
  bool staged = false;
  bool painted = false;
  // A window created visible is staged too, and moves onto the screen with
  // its first painted frame, so that nobody sees it blank while its web
  // process starts; `reveal_deadline` shows it anyway if no paint comes.
  bool reveal_when_painted = false;
  guint reveal_deadline = 0;
  // The address of the page it shows, and whether that page has loaded.
  std::string address;
  bool loaded = false;
  // A spare waits for the window manager to let go of it before it is staged.
  guint stage_when_withdrawn = 0;
  int withdraw_checks = 0;
};

// The page of a window painted its first frames once the document is loaded
// and two animation frames have run; in a world of its own, so the page
// neither sees nor can send the message.
constexpr const char* kPaintedWorld = "vantiro-shell";
constexpr const char* kPaintedMessage = "painted";
constexpr const char* kPaintedScript = R"(
(() => {
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(() =>
    window.webkit.messageHandlers.painted.postMessage(null)));
  if (document.readyState === 'complete') painted();
  else addEventListener('load', painted, { once: true });
})();
)";
// A page already painted that takes a new address paints it, then says so.
constexpr const char* kRepaintedScript = R"(
requestAnimationFrame(() => requestAnimationFrame(() =>
  window.webkit.messageHandlers.painted.postMessage(null)));
)";
// WebKit takes a window that nothing of shows (fully obscured, as a window
// wholly off the screen is) for hidden and paints nothing in it: one pixel of
// a staged window stays on the screen, along the top edge near its top-left
// corner, each window's its own (one covering another's would hide it).
constexpr int kStagedPixelSpots = 64;

// How long a window created visible waits for its first paint before it is
// shown all the same.
constexpr guint kRevealDeadlineMs = 10000;

// A window taken over shows after its repaint, or after this long all the
// same: WebKit paints nothing in a staged window that others cover wholly
// (without a compositor, a window at the screen's top edge), until it shows.
constexpr guint kTakeOverRevealMs = 250;

// How often, and how many times, a hidden window is checked for whether the
// window manager has given it back.
constexpr guint kWithdrawCheckMs = 10;
constexpr int kWithdrawChecks = 100;

auto gui_log() {
  return logging::logger(logging::target::lib);
}

}  // namespace

struct WebKitShell::Impl {
  App& app;
  std::string origin;
  const Tokens& tokens;
  GtkDriver driver;
  std::map<std::string, std::unique_ptr<NativeWindow>> windows;
  // Windows kept ready, painted off the screen, for the prepared window
  // records that are not open now; a record made with their label takes one
  // over instead of waiting for a web process to start and load its page.
  std::map<std::string, std::unique_ptr<NativeWindow>> spares;
  std::vector<WindowConfig> prepared;
  bool spares_made = false;
  guint spares_deadline = 0;
  // False once the shell lets go of its windows: closed windows then go.
  bool attached = false;
  int staged_count = 0;

  Impl(App& app_, std::string origin_, const Tokens& tokens_)
      : app(app_), origin(std::move(origin_)), tokens(tokens_), driver(app_.ui()) {}

  // Runs `work` on the UI thread: at once when already there.
  void on_ui(std::function<void()> work) {
    if (app.ui().is_ui_thread()) {
      work();
    } else {
      app.ui().post(std::move(work));
    }
  }

  NativeWindow* find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void create(const WindowConfig& config);
  void apply(const std::string& label, const Json& operation);
  void destroy(const std::string& label);
  // A native window of the configuration with its page loading, staged where
  // windows can be.
  std::unique_ptr<NativeWindow> build(const WindowConfig& config);
  void show_when_painted(NativeWindow& native, guint deadline_ms = kRevealDeadlineMs);
  void take_over(std::unique_ptr<NativeWindow> native, const WindowConfig& config);
  void keep_as_spare(std::unique_ptr<NativeWindow> native);
  bool is_prepared(const std::string& label) const;
  // Makes the spares once the windows made at start have painted: their web
  // processes start first.
  void make_spares_when_painted();
  void make_spares();
  void release_spares();
  void discard(std::unique_ptr<NativeWindow> native);
  void stop_withdraw_checks(NativeWindow& native);
  void stage(NativeWindow& native);
  void reveal(NativeWindow& native);
  // Where a window goes when it is shown; none: the desktop's choice.
  std::optional<std::pair<int, int>> placement(const WindowConfig& config) const;
  // The monitor the window records place windows on, kept up to date.
  void follow_monitors();
  void forget_monitors();
  void publish_monitor();
};

namespace {

struct WindowContext {
  WebKitShell::Impl* shell;
  NativeWindow* window;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<WebKitShell::Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The page opens no windows of its own.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  switch (
      judge_navigation(address, shell->origin, webkit_navigation_action_is_user_gesture(action))) {
    case Navigation::load:
      return FALSE;
    case Navigation::open_in_browser:
      webkit_policy_decision_ignore(decision);
      if (auto services = shell->app.try_state<platform::DesktopServices>()) {
        try {
          services->open_url(address);
        } catch (const std::exception& e) {
          gui_log()->warn("cannot open a link in the browser: {}", e.what());
        }
      }
      return TRUE;
    case Navigation::refuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  auto& app = context->shell->app;
  std::string label = context->window->label;
  // The record decides; its close comes back here and destroys the window.
  // Closing the main window ends the application, whatever else is open,
  // once its page has saved the typing it holds.
  if (label != "main") {
    app.windows().close(label);
    return TRUE;
  }
  close_after_flush(app, label, kFlushBeforeClose, [&app, label] {
    app.windows().close(label);
    app.ui().quit(0);
  });
  return TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  context->shell->app.windows().report_focus(context->window->label, event->in != 0);
  return FALSE;
}

// Without a window manager nothing enforces the minimum size hint; a window
// made smaller than its minimum is put back.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* window = static_cast<WindowContext*>(data)->window;
  if (!window->config.min_size) return FALSE;
  auto [min_width, min_height] = *window->config.min_size;
  if (event->width < min_width || event->height < min_height) {
    gtk_window_resize(GTK_WINDOW(widget), std::max(event->width, min_width),
                      std::max(event->height, min_height));
  }
  return FALSE;
}

void on_painted(WebKitUserContentManager*, gpointer, gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  context->window->painted = true;
  gui_log()->info("window \"{}\" painted its page", context->window->label);
  if (context->window->reveal_when_painted) context->shell->reveal(*context->window);
  context->shell->make_spares_when_painted();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<WindowContext*>(data)->window;
  window->loaded = event == WEBKIT_LOAD_FINISHED;
}

gboolean on_reveal_deadline(gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  context->window->reveal_deadline = 0;
  if (context->window->reveal_when_painted) context->shell->reveal(*context->window);
  return G_SOURCE_REMOVE;
}

// The window manager gave the window back: it is a child of the root again.
bool withdrawn(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &root, &parent, &children,
                  &count)) {
    return true;
  }
  if (children) XFree(children);
  return parent == root;
}

gboolean on_withdraw_check(gpointer data) {
  auto* context = static_cast<WindowContext*>(data);
  auto& native = *context->window;
  if (!withdrawn(GTK_WIDGET(native.window)) && ++native.withdraw_checks < kWithdrawChecks) {
    return G_SOURCE_CONTINUE;
  }
  native.stage_when_withdrawn = 0;
  context->shell->stage(native);
  return G_SOURCE_REMOVE;
}

// Windows can be placed off the screen, and kept from the window manager,
// only on X11.
bool can_stage(GtkWidget* widget) {
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget));
}

bool window_manager_running(GtkWidget* widget) {
  return gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(widget),
                                             gdk_atom_intern_static_string("_NET_WM_STATE"));
}

// An RGBA visual for the window, where the screen has one, and no theme
// background under the page.
void make_transparent(GtkWindow* window, WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
    gtk_widget_set_visual(widget, rgba);
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

// The monitor holding the screen point 0,0, else the primary one.
std::optional<Monitor> desktop_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* chosen = nullptr;
  for (int i = 0; i < gdk_display_get_n_monitors(display) && !chosen; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    if (area.x <= 0 && area.y <= 0 && area.x + area.width > 0 && area.y + area.height > 0) {
      chosen = monitor;
    }
  }
  if (!chosen) chosen = gdk_display_get_primary_monitor(display);
  if (!chosen) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(chosen, &area);
  return Monitor{area.x, area.y, area.width, area.height};
}

}  // namespace

void WebKitShell::Impl::publish_monitor() {
  app.windows().set_monitor(desktop_monitor());
}

void WebKitShell::Impl::follow_monitors() {
  publish_monitor();
  auto changed = G_CALLBACK(+[](GObject*, gpointer, gpointer data) {
    static_cast<WebKitShell::Impl*>(data)->publish_monitor();
  });
  auto resized = G_CALLBACK(
      +[](GdkScreen*, gpointer data) { static_cast<WebKitShell::Impl*>(data)->publish_monitor(); });
  GdkDisplay* display = gdk_display_get_default();
  g_signal_connect(display, "monitor-added", changed, this);
  g_signal_connect(display, "monitor-removed", changed, this);
  g_signal_connect(gdk_display_get_default_screen(display), "size-changed", resized, this);
}

void WebKitShell::Impl::forget_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  g_signal_handlers_disconnect_by_data(display, this);
  g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(display), this);
  app.windows().set_monitor(std::nullopt);
}

std::optional<std::pair<int, int>> WebKitShell::Impl::placement(const WindowConfig& config) const {
  if (config.position) return config.position;
  // A staged window has left the desktop's own placement behind: it is
  // centred, as desktops place a new window of their own accord.
  auto monitor = app.windows().monitor();
  if (!monitor) return std::nullopt;
  return std::pair{monitor->x + (monitor->width - config.width) / 2,
                   monitor->y + (monitor->height - config.height) / 2};
}

void WebKitShell::Impl::stage(NativeWindow& native) {
  // Mapped at once, so that the page paints, one pixel short of wholly off
  // the screen; moved onto it by reveal().
  auto* window = native.window;
  gtk_widget_realize(GTK_WIDGET(window));
  gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(window)), TRUE);
  int spot = staged_count++ % kStagedPixelSpots;
  gtk_window_move(window, spot + 1 - native.config.width, 1 - native.config.height);
  gtk_widget_show(GTK_WIDGET(window));
  native.staged = true;
}

void WebKitShell::Impl::reveal(NativeWindow& native) {
  native.reveal_when_painted = false;
  if (native.reveal_deadline) {
    g_source_remove(native.reveal_deadline);
    native.reveal_deadline = 0;
  }
  GtkWidget* widget = GTK_WIDGET(native.window);
  auto place = placement(native.config);
  if (!native.staged) {
    if (place) gtk_window_move(native.window, place->first, place->second);
    gtk_widget_show(widget);
    return;
  }
  native.staged = false;
  gui_log()->info("window \"{}\" shown {} its page painted", native.label,
                  native.painted ? "after" : "before");
  // A window manager takes in only a window that is being mapped: it is
  // unmapped and mapped again as an ordinary window. Without one, the
  // painted window simply moves onto the screen.
  bool managed = window_manager_running(widget);
  if (managed) {
    gtk_widget_hide(widget);
    // Asked for while the window manager did not handle the window, the state
    // reaches it now, with the window's first map.
    gtk_window_set_keep_above(native.window, native.config.always_on_top);
  }
  gdk_window_set_override_redirect(gtk_widget_get_window(widget), FALSE);
  if (place) {
    gtk_window_move(native.window, place->first, place->second);
  } else {
    gtk_window_move(native.window, 0, 0);
  }
  gtk_widget_show(widget);
}

std::unique_ptr<NativeWindow> WebKitShell::Impl::build(const WindowConfig& config) {
  auto native = std::make_unique<NativeWindow>();
  native->label = config.label;
  native->config = config;
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_role(window, config.label.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_accept_focus(window, config.focusable);
  gtk_window_set_focus_on_map(window, config.focus && config.focusable);
  gtk_window_set_skip_taskbar_hint(window, !config.taskbar);
  gtk_window_set_skip_pager_hint(window, !config.taskbar);
  if (config.resizable) {
    gtk_window_set_default_size(window, config.width, config.height);
  } else {
    // A window that cannot be resized takes its requested size.
    gtk_widget_set_size_request(GTK_WIDGET(window), config.width, config.height);
  }
  if (config.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_size->first;
    geometry.min_height = config.min_size->second;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (!config.maximizable && !config.minimizable) {
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
  }
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_in_world(content, kPaintedMessage,
                                                                       kPaintedWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      kPaintedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kPaintedWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);  // the view holds it
  if (config.transparent) make_transparent(window, view);
  if (config.file_drop) {
    // The shell keeps drops on this window to itself: the page gets none.
    gtk_drag_dest_unset(GTK_WIDGET(view));
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  native->window = window;
  native->view = view;
  auto* context = new WindowContext{this, native.get()};
  g_object_set_data_full(G_OBJECT(window), "vantiro-context", context,
                         [](gpointer data) { delete static_cast<WindowContext*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), context);
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), context);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), context);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), context);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), context);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), context);

  native->address = page_address(origin, config.url, tokens.token(config.label));
  webkit_web_view_load_uri(view, native->address.c_str());
  if (can_stage(GTK_WIDGET(window))) stage(*native);
  return native;
}

void WebKitShell::Impl::show_when_painted(NativeWindow& native, guint deadline_ms) {
  if (!native.staged || native.painted) {
    reveal(native);
    return;
  }
  native.reveal_when_painted = true;
  auto* context = g_object_get_data(G_OBJECT(native.window), "vantiro-context");
  native.reveal_deadline = g_timeout_add(deadline_ms, on_reveal_deadline, context);
}

void WebKitShell::Impl::create(const WindowConfig& config) {
  destroy(config.label);
  std::unique_ptr<NativeWindow> native;
  if (auto spare = spares.find(config.label); spare != spares.end()) {
    native = std::move(spare->second);
    spares.erase(spare);
    take_over(std::move(native), config);
    return;
  }
  native = build(config);
  auto& made = *native;
  windows[config.label] = std::move(native);
  if (config.visible) show_when_painted(made);
}

// A spare shows the record's page: the same document takes the new address
// in place (the page hears of it as a history change), another one loads.
// It is shown once the page painted with that address.
void WebKitShell::Impl::take_over(std::unique_ptr<NativeWindow> native,
                                  const WindowConfig& config) {
  stop_withdraw_checks(*native);
  native->config = config;
  gtk_window_set_title(native->window, config.title.c_str());
  std::string address = page_address(origin, config.url, tokens.token(config.label));
  auto document = [](const std::string& url) { return url.substr(0, url.find('?')); };
  if (native->loaded && document(address) == document(native->address)) {
    std::string script =
        "history.replaceState(history.state, '', " + Json(address).dump() +
        ");\ndispatchEvent(new PopStateEvent('popstate', {state: history.state}));";
    webkit_web_view_evaluate_javascript(native->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    webkit_web_view_evaluate_javascript(native->view, kRepaintedScript, -1, kPaintedWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  } else {
    native->loaded = false;
    webkit_web_view_load_uri(native->view, address.c_str());
  }
  native->address = std::move(address);
  native->painted = false;
  auto& taken = *native;
  windows[config.label] = std::move(native);
  if (config.visible) show_when_painted(taken, kTakeOverRevealMs);
}

void WebKitShell::Impl::keep_as_spare(std::unique_ptr<NativeWindow> native) {
  native->reveal_when_painted = false;
  if (native->reveal_deadline) {
    g_source_remove(native->reveal_deadline);
    native->reveal_deadline = 0;
  }
  GtkWidget* widget = GTK_WIDGET(native->window);
  auto& spare = *native;
  spares[native->label] = std::move(native);
  if (spare.staged) return;
  gtk_widget_hide(widget);
  if (!can_stage(widget)) return;
  if (!window_manager_running(widget)) {
    stage(spare);
    return;
  }
  // Mapped again before the window manager has handed the window back to
  // the root (which it does at the place it had on the screen), it would stay
  // there: it is staged once the window manager is done with it.
  spare.withdraw_checks = 0;
  auto* context = g_object_get_data(G_OBJECT(spare.window), "vantiro-context");
  spare.stage_when_withdrawn = g_timeout_add(kWithdrawCheckMs, on_withdraw_check, context);
}

void WebKitShell::Impl::stop_withdraw_checks(NativeWindow& native) {
  if (!native.stage_when_withdrawn) return;
  g_source_remove(native.stage_when_withdrawn);
  native.stage_when_withdrawn = 0;
}

bool WebKitShell::Impl::is_prepared(const std::string& label) const {
  return std::any_of(prepared.begin(), prepared.end(),
                     [&](const WindowConfig& config) { return config.label == label; });
}

void WebKitShell::Impl::make_spares_when_painted() {
  if (spares_made) return;
  bool all_painted = std::all_of(windows.begin(), windows.end(),
                                 [](const auto& entry) { return entry.second->painted; });
  if (all_painted) make_spares();
}

void WebKitShell::Impl::make_spares() {
  if (spares_made) return;
  spares_made = true;
  if (spares_deadline) {
    g_source_remove(spares_deadline);
    spares_deadline = 0;
  }
  for (const auto& config : prepared) {
    if (windows.contains(config.label) || spares.contains(config.label)) continue;
    spares[config.label] = build(config);
  }
}

void WebKitShell::Impl::release_spares() {
  if (spares_deadline) {
    g_source_remove(spares_deadline);
    spares_deadline = 0;
  }
  spares_made = true;
  auto released = std::move(spares);
  spares.clear();
  for (auto& [label, native] : released) discard(std::move(native));
}

void WebKitShell::Impl::discard(std::unique_ptr<NativeWindow> native) {
  // A paint reported after this finds nothing to reveal.
  auto* context = g_object_get_data(G_OBJECT(native->window), "vantiro-context");
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(native->view),
                                       context);
  g_signal_handlers_disconnect_by_data(native->view, context);
  if (native->reveal_deadline) g_source_remove(native->reveal_deadline);
  stop_withdraw_checks(*native);
  gtk_widget_destroy(GTK_WIDGET(native->window));
}

void WebKitShell::Impl::destroy(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  auto native = std::move(it->second);
  windows.erase(it);
  // A prepared window is kept for the next record of its label, unless the
  // shell is letting go of its windows.
  if (is_prepared(label) && attached) {
    keep_as_spare(std::move(native));
    return;
  }
  discard(std::move(native));
}

void WebKitShell::Impl::apply(const std::string& label, const Json& operation) {
  auto* native = find(label);
  if (!native) return;
  std::string op = operation.value("window", "");
  auto* window = native->window;
  if (op == "show") {
    if (native->staged || !gtk_widget_get_visible(GTK_WIDGET(window))) reveal(*native);
  } else if (op == "hide") {
    native->reveal_when_painted = false;
    gtk_widget_hide(GTK_WIDGET(window));
  } else if (op == "focus") {
    if (native->staged) reveal(*native);
    gtk_window_present(window);
  } else if (op == "close") {
    destroy(label);
  } else if (op == "set_title") {
    gtk_window_set_title(window, operation.value("title", "").c_str());
  } else if (op == "set_always_on_top") {
    native->config.always_on_top = operation.value("always_on_top", false);
    gtk_window_set_keep_above(window, native->config.always_on_top);
  } else if (op == "toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  }
}

WebKitShell::WebKitShell(App& app, std::string origin, const Tokens& tokens)
    : impl_(std::make_unique<Impl>(app, std::move(origin), tokens)) {}

WebKitShell::~WebKitShell() = default;

void WebKitShell::attach() {
  auto& app = impl_->app;
  app.ui().set_driver(&impl_->driver);
  Impl* impl = impl_.get();
  impl->follow_monitors();
  app.windows().on_create([impl](const WindowConfig& config) {
    impl->on_ui([impl, config] { impl->create(config); });
  });
  // Windows to be seen at once first: the web process of the first view
  // starts first, and the splash should paint before the hidden main window.
  std::vector<WindowConfig> configs;
  for (const auto& label : app.windows().labels()) {
    if (auto state = app.windows().get(label)) {
      configs.push_back(state->config);
      configs.back().visible = state->visible;
    }
  }
  std::stable_partition(configs.begin(), configs.end(),
                        [](const WindowConfig& config) { return config.visible; });
  for (auto& config : configs) {
    impl->on_ui([impl, config] { impl->create(config); });
  }
  impl->attached = true;
  impl->prepared = app.windows().prepared();
  impl->on_ui([impl] {
    impl->make_spares_when_painted();
    // Windows that never paint (their page cannot load) hold the spares back
    // no longer than this.
    if (!impl->spares_made) {
      impl->spares_deadline = g_timeout_add(
          kRevealDeadlineMs,
          [](gpointer data) -> gboolean {
            auto* shell = static_cast<WebKitShell::Impl*>(data);
            shell->spares_deadline = 0;
            shell->make_spares();
            return G_SOURCE_REMOVE;
          },
          impl);
    }
  });
}

void WebKitShell::detach() {
  impl_->app.windows().on_create({});
  impl_->attached = false;
  std::vector<std::string> labels;
  for (const auto& [label, window] : impl_->windows) labels.push_back(label);
  for (const auto& label : labels) impl_->destroy(label);
  impl_->release_spares();
  impl_->forget_monitors();
  impl_->app.ui().set_driver(nullptr);
}

namespace {

// One print job: its reply is sent once, when printing ends.
struct PrintJob {
  std::string dest;
  NativeShell::PrintDone done;
  std::optional<std::string> failure;
};

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  job->failure = error ? error->message : "printing failed";
}

void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
  // WebKit can emit "finished" twice for one operation when a print starts
  // right after another on the same view; the job answers the first time only.
  g_signal_handlers_disconnect_by_data(operation, data);
  std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
  std::error_code ec;
  bool written = std::filesystem::file_size(job->dest, ec) > 0 && !ec;
  if (job->failure || !written) {
    if (job->failure) gui_log()->warn("printing to PDF failed: {}", *job->failure);
    job->done(std::string("PDF rendering failed — is the file open elsewhere?"));
  } else {
    job->done(std::nullopt);
  }
  g_object_unref(operation);
}

void start_print_when_laid_out(GObject* view, GAsyncResult* result, gpointer operation) {
  // The answer itself does not matter, only that the page has given it.
  if (auto* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  webkit_print_operation_print(static_cast<WebKitPrintOperation*>(operation));
}

}  // namespace

void WebKitShell::print_to_pdf(const std::string& label, const std::string& dest, PrintDone done) {
  auto* native = impl_->find(label);
  if (!native) {
    done("the window \"" + label + "\" has no web view");
    return;
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(dest.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error ? error->message : "not a file path";
    g_clear_error(&error);
    done(message);
    return;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  // The file printer of GTK's print backends, which writes the PDF itself. Its
  // name is translated; an unknown name would send the job to the default
  // (paper) printer instead.
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);

  auto* operation = webkit_print_operation_new(native->view);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  auto* job = new PrintJob{dest, std::move(done), std::nullopt};
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), job);
  // Asking the page for its height first lays it out and lets the web
  // process finish tearing down a print that just ended; a print started
  // before that counts no pages and fails with "Invalid page range".
  webkit_web_view_evaluate_javascript(native->view, "document.documentElement.offsetHeight", -1,
                                      nullptr, nullptr, nullptr, start_print_when_laid_out,
                                      operation);
}

void WebKitShell::apply(const std::string& label, const Json& operation) {
  Impl* impl = impl_.get();
  impl->on_ui([impl, label, operation] { impl->apply(label, operation); });
}

std::unique_ptr<NativeShell> make_webkit_shell(App& app, std::string origin, const Tokens& tokens) {
  return std::make_unique<WebKitShell>(app, std::move(origin), tokens);
}

}  // namespace vantiro::shell::gui

// The module's entry point, looked up by name when the module is loaded.
extern "C" vantiro::shell::gui::NativeShell* vantiro_make_webkit_shell(
    vantiro::shell::App* app, const char* origin, const vantiro::shell::Tokens* tokens) {
  return vantiro::shell::gui::make_webkit_shell(*app, origin, *tokens).release();
}
