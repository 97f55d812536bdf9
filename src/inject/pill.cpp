#include "inject/pill.hpp"

#include "hotkeys/ptt.hpp"
#include "lib/logging.hpp"

namespace vantiro::inject {

void open_dictation_pill(shell::App& app, const std::string& target_name) {
  close_dictation_pill(app);
  shell::WindowConfig config;
  config.label = kPillLabel;
  config.title = "Vantiro dictation";
  config.url = hotkeys::pill_url(target_name);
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
