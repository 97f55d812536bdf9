#include "share/share.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "export/pdf.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace vantiro::share {
namespace {

class PortalShareTarget : public ShareTarget {
 public:
  std::optional<std::string> share(const std::string& title, const std::string& text) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return take_message(error);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "subject", g_variant_new_string(title.c_str()));
    g_variant_builder_add(&options, "{sv}", "body", g_variant_new_string(text.c_str()));
    // The portal answers with a request handle once it has taken the request;
    // what the user then does in the mail program is not reported.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Email", "ComposeEmail", g_variant_new("(sa{sv})", "", &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::chrono::milliseconds(kShareTimeout).count()), nullptr, &error);
    g_object_unref(bus);
    if (!reply) return take_message(error);
    g_variant_unref(reply);
    return std::nullopt;
  }

 private:
  static std::string take_message(GError* error) {
    std::string message = error ? error->message : "no session bus";
    g_clear_error(&error);
    return message;
  }
};

class RecordingShareTarget : public ShareTarget {
 public:
  explicit RecordingShareTarget(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> share(const std::string& title, const std::string& text) override {
    std::lock_guard lock(mutex_);
    std::ofstream out(path_, std::ios::app);
    out << Json{{"title", title}, {"text", text}}.dump(-1, ' ', false,
                                                       Json::error_handler_t::replace)
        << '\n';
    return std::nullopt;
  }

 private:
  std::string path_;
  std::mutex mutex_;
};

Json share_note(Call& call) {
  exporting::current_webview_window(call);
  std::string title = call.text("title");
  std::string text = call.text("text");
  auto& app = call.app();
  auto target = app.try_state<ShareTarget>();
  if (!target) target = make_portal_share_target();

  auto shared = app.blocking().submit([target, title, text] { return target->share(title, text); });
  if (shared.wait_for(kShareTimeout) != std::future_status::ready) {
    throw AppError::msg("share timed out");
  }
  std::optional<std::string> failure;
  try {
    failure = shared.get();
  } catch (const std::exception& e) {
    throw AppError::msg(std::string("share task failed: ") + e.what());
  }
  if (failure) throw AppError::msg("Sharing isn't available: " + *failure);
  return nullptr;
}

}  // namespace

std::shared_ptr<ShareTarget> make_portal_share_target() {
  return std::make_shared<PortalShareTarget>();
}

std::shared_ptr<ShareTarget> recording_share_target_from_env() {
  const char* path = std::getenv("TARNWICK_SHARE_RECORD");
  if (!path || !*path) return nullptr;
  return std::make_shared<RecordingShareTarget>(path);
}

std::span<const Command> share_commands() {
  static const Command kCommands[] = {{"share_note", true, share_note}};
  return kCommands;
}

}  // namespace vantiro::share
