#include "inject/pill.hpp"

#include <cctype>

#include "lib/logging.hpp"

namespace vantiro::inject {

std::string pill_url(const std::string& app_name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "index.html?pill=1&app=";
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
  return std::pair{monitor->x + (monitor->width - kPillWidth) / 2,
                   monitor->y + monitor->height - kPillHeight - kAboveBottom};
}

void open_dictation_pill(shell::App& app, const std::string& target_name) {
  close_dictation_pill(app);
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
  try {
    app.windows().create(config);
  } catch (const std::exception& error) {
    logging::logger(logging::target::inject)->warn("dictation pill window: {}", error.what());
  }
}

void close_dictation_pill(shell::App& app) {
  if (app.windows().exists(kPillLabel)) app.windows().close(kPillLabel);
}

void hide_pill_later(shell::App& app) {
  app.runtime().post_after(std::chrono::milliseconds(2600), [weak = app.weak_from_this()] {
    if (auto alive = weak.lock()) close_dictation_pill(*alive);
  });
}

}  // namespace vantiro::inject
