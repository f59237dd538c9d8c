#include "platform/notifications.hpp"

#include <gio/gio.h>

#include "base/app_id.hpp"
#include "base/log.hpp"

namespace corvane {

Status DbusNotifications::show(std::string_view title, std::string_view body) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::string why = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    log::warn("platform/notifications", "notificare: nu există magistrala de sesiune: {}", why);
    return app_error_new(codes::internal, why);
  }
  const std::string app_name(kAppName);
  const std::string summary(title);
  const std::string text(body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(kAppId).c_str()));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", summary.c_str(), text.c_str(), &actions, &hints,
                    -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    std::string why = err ? err->message : "no answer";
    if (err) g_error_free(err);
    log::warn("platform/notifications", "notificare: serverul de notificări nu a răspuns: {}", why);
    return app_error_new(codes::internal, why);
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace corvane
