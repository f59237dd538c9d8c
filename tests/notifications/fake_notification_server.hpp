/*
 * Answers notification calls from a GLib main loop on a thread of its own, so a test can block in
 * a D-Bus call and still get its reply. The constructor returns once run() has tried to take the
 * bus name, and the destructor stops the loop and joins the thread. Calls reach on_call on the
 * loop thread, which fills a list shared with the test thread under mu_. A failed connection or a
 * refused name throws nothing and shows up as owns_name() being false, so tests assert it first.
 */
#pragma once
// A fake notification server: owns org.freedesktop.Notifications on the
// private session bus of the test run (dbus-run-session) and records every
// Notify call.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

// GDBus checks incoming calls against these argument types before on_call runs, so on_call can
// read the parameters by index without checking them.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

struct Received {
  std::string app_name, summary, body;
};

class FakeNotificationServer {
 public:
  FakeNotificationServer() : thread_([this] { run(); }) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~FakeNotificationServer() {
    stop_ = true;
    if (ctx_) g_main_context_wakeup(ctx_);
    thread_.join();
  }
  // Read without the lock: run() writes owns_ before it sets ready_ under mu_, and the constructor
  // has waited for that.
  bool owns_name() const { return owns_; }
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationServer*>(self_ptr);
    if (std::string(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // The "&s" format borrows pointers into params, so nothing is freed here, and Received must
    // copy the strings before the call is over.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    {
      // Recorded before the reply goes out, so a client that has its answer finds the call in
      // received() without waiting.
      std::lock_guard lock(self->mu_);
      self->received_.push_back({app, summary, body});
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
  }

  void run() {
    ctx_ = g_main_context_new();
    // GDBus delivers calls to the context that is the thread default when the object is
    // registered, so this push must come before the registration.
    g_main_context_push_thread_default(ctx_);
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    GDBusConnection* conn = nullptr;
    if (address) {
      // A connection of its own, not the shared one from g_bus_get_sync, can be closed at the end
      // without cutting off other users in the process.
      conn = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      g_free(address);
    }
    if (err) g_clear_error(&err);
    if (conn) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so a call sent as soon as the name has an owner
      // already finds the object.
      g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (r) {
        guint32 code = 0;
        g_variant_get(r, "(u)", &code);
        owns_ = code == 1;
        g_variant_unref(r);
      }
      if (err) g_clear_error(&err);
      g_dbus_node_info_unref(info);
    }
    {
      std::lock_guard lock(mu_);
      // Set even when there is no connection; otherwise the constructor would wait forever.
      ready_ = true;
    }
    cv_.notify_all();
    while (!stop_) g_main_context_iteration(ctx_, TRUE);
    if (conn) {
      // Given back before the connection goes: the bus has freed the name
      // when this call returns, whereas a closed connection's names are
      // freed whenever the bus gets to it, perhaps after the next test has
      // asked for the name.
      if (owns_) {
        GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", "org.freedesktop.Notifications"),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
      }
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  bool owns_ = false;
  GMainContext* ctx_ = nullptr;
  std::vector<Received> received_;
  // Declared last because members are initialised in this order: the thread starts using the
  // others at once.
  std::thread thread_;
};

}  // namespace corvane::testing
