/*
 * Serves desktop requests without opening a window, in one of two ways. The headless object
 * refuses dialogs and clipboard writes, hands addresses to xdg-open, and asks the file manager
 * over D-Bus to reveal a file before falling back to xdg-open on its folder. The recording object
 * does nothing on the desktop: it appends each request to a file and answers from a JSON value
 * fixed when it is built. Both put an address through the same scheme check before acting on it.
 */
#include "platform/desktop_services.hpp"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/error.hpp"
#include "lib/json.hpp"

extern char** environ;

namespace vantiro::platform {
namespace {

constexpr const char* kNeedsWindow =
    "this needs the desktop window — start Vantiro without --headless";

// Starts a program with one argument (never through a shell) and reaps it in
// the background: openers hand the address over and end.
bool spawn_detached(const char* program, const std::string& argument) {
  const char* argv[] = {program, argument.c_str(), nullptr};
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and returns an error number, with 0 meaning that the
  // child was started.
  if (posix_spawnp(&pid, program, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return false;
  }
  // Without the wait, the ended child would stay behind as a zombie. The thread takes pid by value
  // because it outlives this call. The exit status is dropped, so true means started, not that the
  // target was opened.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

void xdg_open(const std::string& target) {
  if (!spawn_detached("xdg-open", target)) {
    throw AppError::msg("no program to open links is installed (xdg-open)");
  }
}

// Asks the file manager to show the file selected in its folder (the
// FileManager1 interface on the session bus).
bool show_in_file_manager(const std::filesystem::path& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  // A path that is not absolute gives a null URI; no call is made then and the result stays false.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    // "(ass)" is an array of strings followed by one string. g_variant_new consumes the builder,
    // so it needs no clearing here. NO_AUTO_START keeps the bus from launching a file manager:
    // with none running the call fails and reveal() uses its fallback. The call blocks for at most
    // 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
    shown = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

class HeadlessDesktopServices : public DesktopServices {
 public:
  void message(const MessageBox&) override { throw AppError::msg(kNeedsWindow); }
  bool ask(const MessageBox&) override { throw AppError::msg(kNeedsWindow); }
  std::optional<std::vector<std::string>> open_dialog(const FileDialog&) override {
    throw AppError::msg(kNeedsWindow);
  }
  std::optional<std::string> save_dialog(const FileDialog&) override {
    throw AppError::msg(kNeedsWindow);
  }
  void write_clipboard(const std::string&, const std::optional<std::string>&) override {
    throw AppError::msg(kNeedsWindow);
  }
  void open_url(const std::string& url) override {
    require_web_or_mail_address(url);
    xdg_open(url);
  }
  void reveal(const std::filesystem::path& path) override {
    std::error_code ec;
    // With the error_code overload a failed lookup ends in the same "no such file" message instead
    // of a filesystem exception.
    if (!path.is_absolute() || !std::filesystem::exists(path, ec)) {
      throw AppError::msg("cannot reveal \"" + path.string() + "\": no such file");
    }
    if (show_in_file_manager(path)) return;
    // The fallback opens only the folder, without selecting the file: /tmp/a/b.txt opens /tmp/a.
    xdg_open(path.parent_path().string());
  }
};

class RecordingDesktopServices : public DesktopServices {
 public:
  RecordingDesktopServices(std::filesystem::path record, Json answer)
      : record_(std::move(record)), answer_(std::move(answer)) {}

  void message(const MessageBox& box) override { append("message", box_json(box)); }
  bool ask(const MessageBox& box) override {
    append("ask", box_json(box));
    // An answer that is not a boolean, null included, counts as yes.
    return answer_.is_boolean() ? answer_.get<bool>() : true;
  }
  std::optional<std::vector<std::string>> open_dialog(const FileDialog& dialog) override {
    append("open", dialog_json(dialog));
    // The string "/a" becomes a list of one path and an array of strings gives several; other
    // values, null included, read as a cancelled dialog.
    if (answer_.is_string()) return std::vector<std::string>{answer_.get<std::string>()};
    if (answer_.is_array()) return answer_.get<std::vector<std::string>>();
    return std::nullopt;
  }
  std::optional<std::string> save_dialog(const FileDialog& dialog) override {
    append("save", dialog_json(dialog));
    if (answer_.is_string()) return answer_.get<std::string>();
    return std::nullopt;
  }
  void write_clipboard(const std::string& text, const std::optional<std::string>& html) override {
    append("clipboard", {{"text", text}, {"html", html ? Json(*html) : Json()}});
  }
  void open_url(const std::string& url) override {
    require_web_or_mail_address(url);
    append("open_url", {{"url", url}});
  }
  void reveal(const std::filesystem::path& path) override {
    append("reveal", {{"path", path.string()}});
  }

 private:
  static Json box_json(const MessageBox& box) {
    return {{"title", box.title}, {"message", box.message}, {"kind", box.kind}};
  }
  static Json dialog_json(const FileDialog& dialog) {
    // Made an array up front so that a dialog without filters is recorded as [] and not as null.
    Json filters = Json::array();
    for (const auto& filter : dialog.filters) {
      filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    }
    return {{"title", dialog.title ? Json(*dialog.title) : Json()},
            {"default_path", dialog.default_path ? Json(*dialog.default_path) : Json()},
            {"filters", filters},
            {"multiple", dialog.multiple},
            {"directory", dialog.directory}};
  }
  void append(const std::string& service, Json fields) {
    fields["service"] = service;
    // The lock covers opening, writing and closing. The stream is declared after it and so is
    // destroyed, and flushed, before the mutex is released; lines from two threads cannot mix.
    std::lock_guard lock(mutex_);
    std::ofstream out(record_, std::ios::app);
    // Indent -1 keeps the record on one line, and the replace handler substitutes U+FFFD for
    // invalid UTF-8, where dump would otherwise throw.
    out << fields.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
  }

  std::filesystem::path record_;
  Json answer_;
  std::mutex mutex_;
};

}  // namespace

void require_web_or_mail_address(const std::string& url) {
  if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("mailto:")) {
    throw AppError::msg("only web and mail addresses can be opened");
  }
}

std::unique_ptr<DesktopServices> make_headless_desktop_services() {
  return std::make_unique<HeadlessDesktopServices>();
}

std::unique_ptr<DesktopServices> make_recording_desktop_services_from_env() {
  const char* record = std::getenv("TARNWICK_DESKTOP_RECORD");
  // An empty variable counts as unset.
  if (!record || !*record) return nullptr;
  Json answer;
  if (const char* text = std::getenv("TARNWICK_DIALOG_ANSWER")) {
    answer = parse_json<Json>(text);
    // Text that parses to a discarded value becomes null, so ask() answers yes and the file
    // dialogs report a cancel.
    if (answer.is_discarded()) answer = nullptr;
  }
  return std::make_unique<RecordingDesktopServices>(record, std::move(answer));
}

}  // namespace vantiro::platform
