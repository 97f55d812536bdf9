/*
 * Builds, opens and closes the small dictation window. Opening replaces the pill already there and
 * raises a counter held in the app's managed state. A delayed close remembers the counter's value
 * and acts only if it is unchanged, so it cannot close the pill of a later take.
 */
#include "inject/pill.hpp"

#include <atomic>
#include <cctype>
#include <memory>

#include "lib/logging.hpp"

namespace vantiro::inject {
namespace {

// Counts the pills opened: the delayed closing of one take's pill must leave
// the pill of a take that began meanwhile alone.
struct PillOpenings {
  std::atomic<uint64_t> count{0};
};

// Registers the counter on first use and reads it back, so callers share one instance.
PillOpenings& openings(shell::App& app) {
  if (auto known = app.try_state<PillOpenings>()) return *known;
  app.manage(std::make_shared<PillOpenings>());  // the first registration wins
  return *app.try_state<PillOpenings>();
}

}  // namespace

std::string pill_url(const std::string& app_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "index.html?pill=1&app=";
  // Unsigned, so that bytes from 0x80 up give valid table indexes. A space becomes %20, and the
  // two UTF-8 bytes of "é" become %C3%A9.
  for (unsigned char c : app_name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  return url;
}

std::optional<std::pair<int, int>> pill_position(const std::optional<shell::Monitor>& monitor) {
  if (!monitor) return std::nullopt;
  constexpr int kAboveBottom = 96;
  // On a 1920x1080 monitor at 0,0 this gives x = (1920 - 300) / 2 = 810 and y = 1080 - 52 - 96 =
  // 932. The monitor's own origin is added for desktops with several.
  return std::pair{monitor->x + (monitor->width - kPillWidth) / 2,
                   monitor->y + monitor->height - kPillHeight - kAboveBottom};
}

shell::WindowConfig pill_window(shell::App& app, const std::string& target_name) {
  shell::WindowConfig config;
  config.label = kPillLabel;
  config.title = "Vantiro dictation";
  config.url = pill_url(target_name);
  config.width = kPillWidth;
  config.height = kPillHeight;
  config.position = pill_position(app.windows().monitor());
  config.resizable = false;
  config.decorations = false;
  config.always_on_top = true;
  config.transparent = true;
  // The application the text is for keeps the focus.
  config.focus = false;
  config.focusable = false;
  config.taskbar = false;
  return config;
}

void prepare_dictation_pill(shell::App& app) {
  auto config = pill_window(app, "");
  config.visible = false;
  app.windows().prepare(config);
}

void open_dictation_pill(shell::App& app, const std::string& target_name) {
  close_dictation_pill(app);
  // Counted before the window is created, so a close still pending from an earlier take no longer
  // matches.
  ++openings(app).count;
  // A window that cannot be created costs the display, not the take.
  try {
    app.windows().create(pill_window(app, target_name));
  } catch (const std::exception& error) {
    logging::logger(logging::target::inject)->warn("dictation pill window: {}", error.what());
  }
}

void close_dictation_pill(shell::App& app) {
  if (app.windows().exists(kPillLabel)) app.windows().close(kPillLabel);
}

void hide_pill_later(shell::App& app) {
  uint64_t opened = openings(app).count;
  // The weak pointer keeps the pending task from prolonging the app's life. If it stored 1 and a
  // new pill made the count 2, it does nothing.
  app.runtime().post_after(std::chrono::milliseconds(2600), [weak = app.weak_from_this(), opened] {
    auto alive = weak.lock();
    if (alive && openings(*alive).count == opened) close_dictation_pill(*alive);
  });
}

}  // namespace vantiro::inject
