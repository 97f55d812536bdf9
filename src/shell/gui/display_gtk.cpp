#include <gtk/gtk.h>

#include "shell/gui/native_shell.hpp"

namespace vantiro::shell::gui {

bool open_display() {
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace vantiro::shell::gui
