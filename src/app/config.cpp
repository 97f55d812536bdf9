/*
 * Supplies the settings of the two windows that run() creates at start and decides by label which
 * windows may use shell services.
 */
#include "app/config.hpp"

namespace vantiro::config {

std::vector<shell::WindowConfig> startup_windows() {
  shell::WindowConfig splash;
  splash.label = "splashscreen";
  splash.url = "/splashscreen.html";
  splash.title = "Starting Vantiro";
  splash.width = 460;
  splash.height = 300;
  splash.centered = true;
  splash.visible = true;
  splash.decorations = false;
  splash.always_on_top = true;
  splash.resizable = false;
  splash.maximizable = false;
  splash.minimizable = false;
  splash.file_drop = true;

  shell::WindowConfig main;
  main.label = "main";
  main.url = "/index.html";
  main.title = std::string(product::kName);
  main.width = 1100;
  main.height = 720;
  main.min_size = {{640, 420}};
  // Created hidden, so the splash is the only one of the two visible at first.
  main.visible = false;
  main.file_drop = false;  // the page receives drops as its own events
  return {splash, main};
}

bool window_has_shell_services(std::string_view label) {
  // Labels must match exactly; "dictation-pill" is allowed although startup_windows does not
  // create it.
  return label == "main" || label == "dictation-pill";
}

}  // namespace vantiro::config
