// Notifications through libnotify (the freedesktop notification service), and the launcher
// badge through the launcher-entry D-Bus signal.
#include <libnotify/notify.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "gobj.hpp"
#include "gtk_app.hpp"
#include "rules.hpp"
#include "services_gtk.hpp"

namespace parlix::shell::gtk {

namespace {

// libnotify makes its connection to the service lazily and without a lock: calls from the
// main thread and from pool workers take turns.
std::mutex& library_lock() {
  static std::mutex lock;
  return lock;
}

// Whether the server reads the body as markup. Asked at each posting: the server may have been
// replaced since the last one. Called with the library lock held.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

GVariant* hint_value(const nlohmann::json& value) {
  if (value.is_string()) return g_variant_new_string(value.get_ref<const std::string&>().c_str());
  if (value.is_boolean()) return g_variant_new_boolean(value.get<bool>());
  if (value.is_number_unsigned()) return g_variant_new_uint64(value.get<std::uint64_t>());
  if (value.is_number_integer()) return g_variant_new_int64(value.get<std::int64_t>());
  if (value.is_number_float()) return g_variant_new_double(value.get<double>());
  return g_variant_new_string(value.dump().c_str());
}

}  // namespace

GtkNotifications::GtkNotifications(std::string identifier, Runtime& runtime)
    : identifier_(std::move(identifier)), runtime_(runtime) {}

Result<void> GtkNotifications::init() {
  std::lock_guard lock(mutex_);
  if (initialised_) return {};
  if (!notify_init(identifier_.c_str())) return fail("the notification library did not start");
  initialised_ = true;
  return {};
}

Result<NotificationPermission> GtkNotifications::permission_state() {
  if (auto ready = init(); !ready) return std::unexpected(ready.error());
  // The freedesktop service asks for no consent: reaching it is the permission.
  gchar *name = nullptr, *vendor = nullptr, *version = nullptr, *spec = nullptr;
  std::unique_lock lock(library_lock());
  gboolean reachable = notify_get_server_info(&name, &vendor, &version, &spec);
  lock.unlock();
  if (!reachable) return fail("the notification service is not reachable");
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(spec);
  return NotificationPermission::Granted;
}

Result<void> GtkNotifications::show(NotificationSpec spec) {
  if (auto ready = init(); !ready) return std::unexpected(ready.error());
  // Posting is a D-Bus round trip: it runs on the pool, never on the caller's thread.
  runtime_.spawn([identifier = identifier_, spec = std::move(spec)] {
    std::lock_guard lock(library_lock());
    // The texts are plain text: where the server would read markup in the body, it gets the
    // body escaped. The summary is plain text for every server.
    std::string body = server_reads_body_markup() ? escape_body_markup(spec.body) : spec.body;
    GRef<NotifyNotification> note(
        notify_notification_new(spec.title.c_str(), body.c_str(), nullptr));
    notify_notification_set_hint(note.get(), "desktop-entry",
                                 g_variant_new_string(identifier.c_str()));
    for (const auto& [key, value] : spec.extra)
      notify_notification_set_hint(note.get(), key.c_str(), hint_value(value));
    // A failure after hand-over is seen by no one, as with any posted notification.
    notify_notification_show(note.get(), nullptr);
  });
  return {};
}

Result<void> emit_badge(GDBusConnection* bus, const std::string& identifier,
                        std::optional<std::uint64_t> count) {
  std::string app_uri = "application://" + identifier + ".desktop";
  std::string path =
      "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri.c_str()));
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "count",
                        g_variant_new_int64(static_cast<gint64>(std::min<std::uint64_t>(
                            count.value_or(0), std::numeric_limits<gint64>::max()))));
  g_variant_builder_add(&properties, "{sv}", "count-visible",
                        g_variant_new_boolean(count.has_value()));
  GErrorBox error;
  if (!g_dbus_connection_emit_signal(
          bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
          g_variant_new("(sa{sv})", app_uri.c_str(), &properties), error.out()))
    return fail(error.message());
  return {};
}

}  // namespace parlix::shell::gtk
