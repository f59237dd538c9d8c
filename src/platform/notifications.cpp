/*
 * Shows desktop notifications through the session bus and tells whether a notification service can
 * be reached. Both methods open the shared session connection, make blocking calls limited by
 * timeout_ms_, and drop their reference before returning. show turns a failure into one of three
 * translated messages and logs the technical cause separately. reach only questions the bus
 * daemon, so it neither displays anything nor starts a service.
 */
#include "platform/notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <functional>

#include "base/app_id.hpp"
#include "base/log.hpp"

namespace corvane {
namespace texts {
// Used when the session bus itself can't be reached. The next text is for a bus on which nobody
// answers for notifications, and the last for a service that replied with some other error.
CORVANE_TEXT(kNoDesktopSession, "notifications.no_desktop_session",
             "pe acest calculator nu răspunde niciun serviciu de notificări (nu există o sesiune de desktop).",
             "no notification service answers on this computer (there's no desktop session).",
             "su questo computer non risponde nessun servizio di notifiche (non c'è una sessione desktop).",
             "en este ordenador no responde ningún servicio de notificaciones (no hay una sesión de escritorio).");
CORVANE_TEXT(kNoNotificationServer, "notifications.no_server",
             "pe acest calculator nu răspunde niciun serviciu de notificări.",
             "no notification service answers on this computer.",
             "su questo computer non risponde nessun servizio di notifiche.",
             "en este ordenador no responde ningún servicio de notificaciones.");
CORVANE_TEXT(kNotificationRefused, "notifications.refused",
             "serviciul de notificări al sistemului a refuzat-o.",
             "the system's notification service refused it.",
             "il servizio di notifiche del sistema l'ha rifiutata.",
             "el servicio de notificaciones del sistema la ha rechazado.");
}  // namespace texts

namespace {

constexpr std::string_view kLog = "platform/notifications";
constexpr const char* kName = "org.freedesktop.Notifications";

// No server behind the name, or none that answered in time.
bool nobody_answered(const GError* err) {
  // Bus errors arrive under G_DBUS_ERROR, while GDBus reports its own expired wait as
  // G_IO_ERROR_TIMED_OUT, so both domains are checked. An error outside this list, such as access
  // denied, counts as a refusal.
  return g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// The caller owns the returned reference and must release it. On null, why holds the reason;
// otherwise it is left alone.
GDBusConnection* session_bus(std::string& why) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    why = err ? err->message : "no session bus";
    if (err) g_error_free(err);
  }
  return bus;
}

// The bus daemon's answer to one of its own methods taking or giving names.
bool bus_says(GDBusConnection* bus, const char* method, GVariant* args, const char* type, int timeout_ms,
              const std::function<bool(GVariant*)>& read) {
  // The call takes over floating args, and null stands for a method without arguments. A reply of
  // another type than the given one becomes an error, so read can unpack it without checking.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  // A failed or late call gives the same false as a plain no.
  if (!reply) return false;
  const bool yes = read(reply);
  g_variant_unref(reply);
  return yes;
}

}  // namespace

Status DbusNotifications::show(std::string_view title, std::string_view body) {
  std::string why;
  GDBusConnection* bus = session_bus(why);
  if (!bus) {
    log::warn(kLog, "notificare: nu există magistrala de sesiune: {}", why);
    return app_error_with_message(codes::internal, i18n::tr(texts::kNoDesktopSession));
  }
  // The C calls need terminated strings, which a string_view doesn't promise, hence the copies.
  const std::string app_name(kAppName);
  const std::string summary(title);
  const std::string text(body);
  // Stays empty: the notification offers no buttons. g_variant_new consumes both builders in the
  // call below.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Lets the server link the notification to the application's desktop entry.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(std::string(kAppId).c_str()));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kName, "/org/freedesktop/Notifications", kName, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", summary.c_str(), text.c_str(), &actions, &hints,
                    -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms_, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    why = err ? err->message : "no answer";
    // Without error details the case is treated as no server, not as a refusal.
    const bool none = !err || nobody_answered(err);
    if (err) g_error_free(err);
    log::warn(kLog, "notificare: serverul de notificări nu a răspuns: {}", why);
    return app_error_with_message(codes::internal,
                                  i18n::tr(none ? texts::kNoNotificationServer : texts::kNotificationRefused));
  }
  // The reply carries the notification's id. It isn't kept, so a shown notification can't be
  // replaced or closed later.
  g_variant_unref(reply);
  return {};
}

NotificationReach DbusNotifications::reach() {
  std::string why;
  GDBusConnection* bus = session_bus(why);
  if (!bus) return NotificationReach::none;
  // Caps the wait for each query: a timeout of 5000 gives 2000, while 500 stays 500. With two
  // queries the worst case is twice that.
  const int wait = std::min(timeout_ms_, 2000);
  bool found = bus_says(bus, "NameHasOwner", g_variant_new("(s)", kName), "(b)", wait, [](GVariant* r) {
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    return owned == TRUE;
  });
  // A service that isn't running still counts if the bus can start it on demand, as the Notify
  // call in show would do.
  if (!found) {
    found = bus_says(bus, "ListActivatableNames", nullptr, "(as)", wait, [](GVariant* r) {
      GVariantIter* names = nullptr;
      g_variant_get(r, "(as)", &names);
      bool listed = false;
      // The names are borrowed from the reply, so the loop has nothing to free for each entry.
      const gchar* name = nullptr;
      while (g_variant_iter_loop(names, "&s", &name)) listed = listed || g_strcmp0(name, kName) == 0;
      g_variant_iter_free(names);
      return listed;
    });
  }
  g_object_unref(bus);
  return found ? NotificationReach::answers : NotificationReach::none;
}

}  // namespace corvane
