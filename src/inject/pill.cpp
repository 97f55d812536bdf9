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

void open_dictation_pill(shell::App& app, const std::string& target_name) {
  close_dictation_pill(app);
  shell::WindowConfig config;
  config.label = kPillLabel;
  config.title = "Vantiro dictation";
  config.url = pill_url(target_name);
  config.width = 300;
  config.height = 52;
  config.resizable = false;
  config.decorations = false;
  config.always_on_top = true;
  config.focus = false;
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
