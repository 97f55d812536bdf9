/*
 * Serves desktop requests with GTK 3 widgets and hands opening addresses and revealing files to a
 * headless object it owns. Message boxes and file dialogs block their caller in a nested main loop
 * until the user responds, then turn the response code into a bool or a list of paths. A clipboard
 * write returns at once, but its content stays on the heap, because GTK asks for it through a
 * callback whenever an application pastes.
 */
#include "platform/desktop_services_gtk.hpp"

#include <gtk/gtk.h>

#include "lib/error.hpp"

namespace vantiro::platform {
namespace {

// The window a dialog belongs to: the focused one of ours, if any.
GtkWindow* active_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    // The active window wins wherever it stands in the list; without one, the first visible window
    // is kept. The result is null when neither exists, and the dialog then has no parent.
    if (gtk_window_is_active(window) || (!found && gtk_widget_get_visible(GTK_WIDGET(window)))) {
      found = window;
    }
  }
  // Frees only the list; the windows in it still belong to GTK.
  g_list_free(windows);
  return found;
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

int run_message_box(const MessageBox& box, GtkButtonsType buttons, bool question) {
  // The message goes through "%s" so that a percent sign in it is shown and not read as a format.
  // With a custom OK label the stock buttons are left out, since the labelled ones are added
  // below.
  auto* dialog = gtk_message_dialog_new(
      active_window(), GTK_DIALOG_MODAL, question ? GTK_MESSAGE_QUESTION : message_type(box.kind),
      box.ok_label ? GTK_BUTTONS_NONE : buttons, "%s", box.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  if (box.ok_label) {
    // A cancel label takes effect only here, in a question that also has an OK label; otherwise
    // the stock buttons appear.
    if (question) {
      gtk_dialog_add_button(GTK_DIALOG(dialog),
                            box.cancel_label ? box.cancel_label->c_str() : "Cancel",
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), box.ok_label->c_str(), GTK_RESPONSE_OK);
  }
  // gtk_dialog_run returns without destroying the dialog, so that is done next. Closing the window
  // gives a response that is neither YES nor OK, which ask() reports as false.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // The extension "png" becomes the pattern "*.png".
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item; item = item->next) {
    paths.emplace_back(static_cast<char*>(item->data));
  }
  // The list and its strings both belong to us; they can go now that the paths are copied.
  g_slist_free_full(files, g_free);
  return paths;
}

std::optional<std::vector<std::string>> run_file_chooser(const FileDialog& dialog,
                                                         GtkFileChooserAction action) {
  bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  std::string title = dialog.title.value_or(saving ? "Save" : "Open");
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), active_window(), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(native);
  // GTK does not allow multiple selection in save mode, so the request is ignored there.
  gtk_file_chooser_set_select_multiple(chooser, dialog.multiple && !saving);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, dialog.filters);
  if (dialog.default_path) {
    std::filesystem::path path(*dialog.default_path);
    // When saving, "/home/a/report.pdf" sets the folder /home/a and suggests the name report.pdf,
    // while a bare "report.pdf" sets only the name. An existing directory, or any path when
    // opening, is used as the folder itself.
    if (saving && !std::filesystem::is_directory(path)) {
      if (path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    }
  }
  int response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
  std::optional<std::vector<std::string>> result;
  // Any other response leaves the result empty, which callers read as cancelled. The paths must be
  // read before the unref below releases the chooser.
  if (response == GTK_RESPONSE_ACCEPT) result = chosen_paths(chooser);
  g_object_unref(native);
  return result;
}

// What the clipboard offers while we own it: plain text, and HTML when given.
struct ClipboardContent {
  std::string text;
  std::optional<std::string> html;
};

// GTK hands these numbers back as info in the paste callback, which tells by them which format is
// wanted.
enum ClipboardTarget : guint { kTargetText = 1, kTargetHtml = 2 };

class GtkDesktopServices : public DesktopServices {
 public:
  GtkDesktopServices() : fallback_(make_headless_desktop_services()) {}

  void message(const MessageBox& box) override { run_message_box(box, GTK_BUTTONS_OK, false); }
  bool ask(const MessageBox& box) override {
    int response = run_message_box(box, GTK_BUTTONS_YES_NO, true);
    // Stock buttons answer YES and a custom OK label answers OK, so both count as agreement.
    return response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  }
  std::optional<std::vector<std::string>> open_dialog(const FileDialog& dialog) override {
    return run_file_chooser(dialog, dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                     : GTK_FILE_CHOOSER_ACTION_OPEN);
  }
  std::optional<std::string> save_dialog(const FileDialog& dialog) override {
    auto paths = run_file_chooser(dialog, GTK_FILE_CHOOSER_ACTION_SAVE);
    if (!paths || paths->empty()) return std::nullopt;
    return paths->front();
  }
  void write_clipboard(const std::string& text, const std::optional<std::string>& html) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    // Adds several text targets under one number; the set_text call in the callback picks the
    // encoding for the one requested.
    gtk_target_list_add_text_targets(list, kTargetText);
    if (html) gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kTargetHtml);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    // Must outlive this call. Once the clipboard accepts it, the clear callback deletes it when
    // the content is replaced.
    auto* content = new ClipboardContent{text, html};
    bool owned = gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count),
        [](GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
          auto* held = static_cast<ClipboardContent*>(data);
          if (info == kTargetHtml && held->html) {
            // 8 is the number of bits per unit: the HTML is passed as plain bytes with its length.
            gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                                   reinterpret_cast<const guchar*>(held->html->data()),
                                   static_cast<gint>(held->html->size()));
          } else {
            gtk_selection_data_set_text(selection, held->text.data(),
                                        static_cast<gint>(held->text.size()));
          }
        },
        [](GtkClipboard*, gpointer data) { delete static_cast<ClipboardContent*>(data); }, content);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    // On failure GTK ignores both callbacks, so the content is still ours to delete.
    if (!owned) {
      delete content;
      throw AppError::msg("cannot write to the clipboard");
    }
    // Clipboard managers keep the text once we exit.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  }
  void open_url(const std::string& url) override { fallback_->open_url(url); }
  void reveal(const std::filesystem::path& path) override { fallback_->reveal(path); }

 private:
  std::unique_ptr<DesktopServices> fallback_;
};

}  // namespace

std::unique_ptr<DesktopServices> make_gtk_desktop_services() {
  return std::make_unique<GtkDesktopServices>();
}

}  // namespace vantiro::platform
