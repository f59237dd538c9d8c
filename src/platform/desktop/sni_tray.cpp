/*
 * Puts a tray icon with a menu on the session bus and keeps track of whether a panel is there to
 * show it. SniTray::create claims a bus name, exports the item and menu objects, registers with
 * the watcher and then follows it as it comes and goes. Calls from the panel reach the free
 * functions in the two vtables, which pass them to Impl, where the menu, handlers and host state
 * live. Impl's address is the user data of the bus callbacks, so it must stay put until its
 * destructor has taken them back. Clicks leave through the Handlers after the bus call has been
 * answered.
 */
#include "platform/desktop/sni_tray.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "base/log.hpp"

namespace corvane::desktop {

namespace {

// The object paths are what the panel calls: it finds the item at kItemPath, and the item's Menu
// property sends it on to kMenuPath.
constexpr std::string_view kLogModule = "platform/tray";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherIface = "org.kde.StatusNotifierWatcher";
// Upper limit for each blocking bus call here. The calling thread waits that long at worst per
// call, so a hung watcher can hold up create by several such waits.
constexpr int kCallTimeoutMs = 2000;

// GDBus checks incoming calls against this description before they reach the vtables, so the
// g_variant_get formats in menu_call must match the argument types given here. Change a signature
// in both places.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)XML";

// Parsed on first use and kept for the life of the process, so the interface descriptions handed
// to the object registrations stay valid for every tray created later.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// Makes the bus name unique when one process creates several trays, as the process id alone would
// repeat. Atomic, so two threads can't draw the same number.
std::atomic<int> g_item_counter{0};

// dbusmenu reads "_" as a mnemonic mark; a literal one is doubled.
std::string menu_label(std::string_view label) {
  // "save_as" becomes "save__as", which the panel shows as "save_as"; left single, the mark would
  // vanish and underline the "a".
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// Takes ownership of the error and frees it, so the caller's pointer is dead afterwards. A null
// error gives a fixed text.
std::string error_text(GError* e) {
  std::string s = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

}  // namespace

// Holds the bus resources and the state the callbacks read. It is built up step by step in create,
// and a zero id or empty name means that step hasn't happened, which lets the destructor undo a
// half-finished setup.
struct SniTray::Impl {
  GDBusConnection* conn = nullptr;
  std::string id;
  std::string name;
  std::string tooltip;
  shell::TrayMenu menu;
  Handlers handlers;
  guint item_reg = 0;
  guint menu_reg = 0;
  guint watch = 0;
  guint host_sub = 0;
  guint unhost_sub = 0;
  // The icon can be seen only when both flags hold: a watcher may run with no panel attached to
  // it. Change them through set_host_state, or on_host_changed misses the transition.
  bool watcher_present = false;
  bool host_registered = false;
  // Cleared when the watcher vanishes or registration fails, so that the next appearance registers
  // again.
  std::string registered_with;  // unique name of the watcher we registered with
  // Sent with each layout; set_menu raises it so the host can tell a new layout from the one it
  // holds.
  guint32 revision = 1;

  // The callbacks carry a raw pointer to this object, so the watch, the subscriptions and the
  // exported objects are withdrawn before the members go.
  ~Impl() {
    if (!conn) return;
    if (watch) g_bus_unwatch_name(watch);
    if (host_sub) g_dbus_connection_signal_unsubscribe(conn, host_sub);
    if (unhost_sub) g_dbus_connection_signal_unsubscribe(conn, unhost_sub);
    if (item_reg) g_dbus_connection_unregister_object(conn, item_reg);
    if (menu_reg) g_dbus_connection_unregister_object(conn, menu_reg);
    // The session connection is shared within the process and may outlive this object, so dropping
    // our reference wouldn't free the name. It has to be released explicitly.
    if (!name.empty()) {
      // The watcher forgets the item when its name goes away.
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName",
                                                g_variant_new("(s)", name.c_str()), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    g_object_unref(conn);
  }

  bool host_available() const { return watcher_present && host_registered; }

  // Calls on_host_changed only when the combined answer flips. Going from (present, no host) to
  // (present, host) reports true once; repeating the same state, or losing a watcher that had no
  // host, reports nothing.
  void set_host_state(bool present, bool registered) {
    bool before = host_available();
    watcher_present = present;
    host_registered = registered;
    if (before != host_available() && handlers.on_host_changed) handlers.on_host_changed(host_available());
  }

  // --- menu -------------------------------------------------------------
  GVariant* item_props(std::size_t index) const {
    // Returns a floating variant, which the container it is put into takes over. A caller that
    // uses it on its own must sink it first.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    const auto& it = menu[index];
    if (it.separator) {
      g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(menu_label(it.label).c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
      g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  GVariant* item_node(std::size_t index) const {
    // Ids are the position plus one, because 0 is the root in dbusmenu: the first entry, index 0,
    // goes out as id 1. The trailing array is the list of children, empty since the menu has a
    // single level.
    return g_variant_new("(i@a{sv}@av)", static_cast<gint32>(index + 1), item_props(index),
                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
  }

  GVariant* root_node(bool with_children) const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Tells the host that this node has entries below it; it is sent even when the children are
    // left out.
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    if (with_children) {
      for (std::size_t i = 0; i < menu.size(); ++i) g_variant_builder_add(&kids, "v", item_node(i));
    }
    // Passing the builders to g_variant_new ends and clears them, so they need no separate end
    // call and mustn't be used again.
    return g_variant_new("(ia{sv}av)", 0, &props, &kids);
  }

  // The sign is tested before the cast, as a negative id would otherwise turn into a huge index.
  // With three entries, 1 to 3 pass, while 0 (the root) and 4 don't.
  bool valid_item(gint32 id) const { return id >= 1 && static_cast<std::size_t>(id) <= menu.size(); }

  // Answers one dbusmenu call. Each path replies to the invocation exactly once, and the reply
  // gives the invocation away, so it can't be touched after that.
  void menu_call(const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
    if (g_strcmp0(method, "GetLayout") == 0) {
      gint32 parent = 0, depth = -1;
      // The list of wanted property names is skipped: the host gets all properties of an entry
      // whatever it asked for.
      g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
      GVariant* layout = nullptr;
      if (parent == 0) {
        // Depth 0 asks for the root alone. Any other value, such as -1 for no limit or 1, gives
        // the same result, as there is just one level below the root.
        layout = root_node(depth != 0);
      } else if (valid_item(parent)) {
        layout = item_node(static_cast<std::size_t>(parent - 1));
      } else {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "unknown menu item");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision, layout));
    } else if (g_strcmp0(method, "GetGroupProperties") == 0) {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai^a&s)", &ids, nullptr);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id;
      while (g_variant_iter_next(ids, "i", &id)) {
        // Ids that don't exist are left out of the answer rather than failing the whole call, for
        // instance when the host still asks for entries of a longer, replaced menu.
        if (valid_item(id)) g_variant_builder_add(&b, "(i@a{sv})", id, item_props(static_cast<std::size_t>(id - 1)));
      }
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (g_strcmp0(method, "GetProperty") == 0) {
      gint32 id = 0;
      const gchar* prop = nullptr;
      g_variant_get(params, "(i&s)", &id, &prop);
      GVariant* value = nullptr;
      if (valid_item(id)) {
        GVariant* props = item_props(static_cast<std::size_t>(id - 1));
        // item_props returns a floating reference and the lookup doesn't take it over. Sinking
        // makes it ours, so the unref below really frees it.
        g_variant_ref_sink(props);
        value = g_variant_lookup_value(props, prop, nullptr);
        g_variant_unref(props);
      }
      if (!value) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "unknown property");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
    } else if (g_strcmp0(method, "Event") == 0) {
      gint32 id = 0;
      const gchar* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // The entry's id is copied before anything runs, because the handler may call set_menu and
      // replace the vector it comes from. Other events, such as hovering, and unknown ids leave it
      // empty and are dropped.
      std::string which = g_strcmp0(event, "clicked") == 0 && valid_item(id) ? menu[id - 1].id : "";
      // The host is answered before the handler runs, so slow work in the handler doesn't leave
      // the panel waiting for a reply.
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (!which.empty() && handlers.on_menu) handlers.on_menu(which);
    } else if (g_strcmp0(method, "EventGroup") == 0) {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      // Clicks are gathered first and run after the reply, so a handler that replaces the menu
      // can't shift the positions under the ids still to be read.
      std::vector<std::string> clicked;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id;
      const gchar* event;
      GVariant* data;
      guint32 ts;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
        if (!valid_item(id)) {
          // Unknown ids go back to the host while the rest still count: with four entries, events
          // for ids 2 and 9 report 9 as an error and run entry 2 if it was clicked.
          g_variant_builder_add(&errors, "i", id);
        } else if (g_strcmp0(event, "clicked") == 0) {
          clicked.push_back(menu[id - 1].id);
        }
        // g_variant_iter_next hands over a new reference to the payload on each round, unlike the
        // event text, which is only borrowed.
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
      for (const auto& c : clicked) {
        if (!c.empty() && handlers.on_menu) handlers.on_menu(c);
      }
    } else if (g_strcmp0(method, "AboutToShow") == 0) {
      // No refresh is needed before the menu opens, since set_menu announces each change when it
      // happens.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (g_strcmp0(method, "AboutToShowGroup") == 0) {
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                             g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  GVariant* menu_property(const gchar* prop) {
    if (g_strcmp0(prop, "Version") == 0) return g_variant_new_uint32(3);
    if (g_strcmp0(prop, "TextDirection") == 0) return g_variant_new_string("ltr");
    if (g_strcmp0(prop, "Status") == 0) return g_variant_new_string("normal");
    if (g_strcmp0(prop, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // --- item -------------------------------------------------------------
  void item_call(const gchar* method, GVariant* params, GDBusMethodInvocation* inv) {
    // None of the item's methods returns a value, so one empty reply fits all of them. It goes out
    // before the handler for the same reason as in menu_call.
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (!handlers.on_icon) return;
    if (g_strcmp0(method, "Activate") == 0) {
      // The host reports a primary click once it is complete.
      handlers.on_icon(shell::TrayEvent::left_click_released);
    } else {
      // ContextMenu, SecondaryActivate and Scroll all end up here; their coordinates and scroll
      // amounts aren't passed on.
      handlers.on_icon(shell::TrayEvent::other);
    }
  }

  GVariant* item_property(const gchar* prop) {
    auto empty_pixmaps = [] { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); };
    if (g_strcmp0(prop, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (g_strcmp0(prop, "Id") == 0) return g_variant_new_string(id.c_str());
    if (g_strcmp0(prop, "Title") == 0) return g_variant_new_string(tooltip.c_str());
    if (g_strcmp0(prop, "Status") == 0) return g_variant_new_string("Active");
    if (g_strcmp0(prop, "WindowId") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(prop, "IconThemePath") == 0 || g_strcmp0(prop, "IconName") == 0 ||
        g_strcmp0(prop, "OverlayIconName") == 0 || g_strcmp0(prop, "AttentionIconName") == 0 ||
        g_strcmp0(prop, "AttentionMovieName") == 0) {
      return g_variant_new_string("");
    }
    if (g_strcmp0(prop, "IconPixmap") == 0 || g_strcmp0(prop, "OverlayIconPixmap") == 0 ||
        g_strcmp0(prop, "AttentionIconPixmap") == 0) {
      return empty_pixmaps();
    }
    if (g_strcmp0(prop, "ToolTip") == 0) {
      // The fields are icon name, icon image, title and description; the tooltip text goes in as
      // the title.
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip.c_str(), "");
    }
    // False asks the host to send Activate on a primary click; with true it would open the menu
    // instead and on_icon wouldn't see the click.
    if (g_strcmp0(prop, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
    if (g_strcmp0(prop, "Menu") == 0) return g_variant_new_object_path(kMenuPath);
    // A null makes item_get report an unknown property to the bus.
    return nullptr;
  }

  // --- watcher ----------------------------------------------------------
  void register_with_watcher(const std::string& owner) {
    // create registers directly, and the name watch later reports that same owner; the comparison
    // stops a second registration. A restarted watcher has a new unique name and so passes.
    if (owner.empty() || owner == registered_with) return;
    registered_with = owner;
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn, kWatcherName, kWatcherPath, kWatcherIface,
                                              "RegisterStatusNotifierItem", g_variant_new("(s)", name.c_str()),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
    if (!r) {
      log::warn(kLogModule, "tray: înregistrarea la StatusNotifierWatcher a eșuat: {}", error_text(err));
      registered_with.clear();
      // The watcher runs but doesn't know this item, so no host counts as available.
      set_host_state(true, false);
      return;
    }
    g_variant_unref(r);
    // Stays false when the query fails or returns something other than a boolean; a later
    // StatusNotifierHostRegistered signal can still raise it.
    bool hosted = false;
    r = g_dbus_connection_call_sync(conn, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kWatcherIface, "IsStatusNotifierHostRegistered"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (r) {
      GVariant* v = nullptr;
      g_variant_get(r, "(v)", &v);
      if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) hosted = g_variant_get_boolean(v);
      g_variant_unref(v);
      g_variant_unref(r);
    }
    set_host_state(true, hosted);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    static_cast<Impl*>(self)->register_with_watcher(owner ? owner : "");
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // A forgotten owner lets the next watcher that appears go through registration again.
    impl->registered_with.clear();
    impl->set_host_state(false, false);
  }
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                             GVariant*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    // Serves both subscriptions and tells them apart by the signal's name: the registered one sets
    // the flag, the other clears it.
    impl->set_host_state(impl->watcher_present, g_strcmp0(signal, "StatusNotifierHostRegistered") == 0);
  }

  std::string watcher_owner() {
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetNameOwner",
                                              g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    // An empty answer means no watcher runs or the bus didn't reply; register_with_watcher then
    // does nothing.
    if (!r) return "";
    const gchar* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    // The text is borrowed from the reply, so it is copied before the reply is released.
    std::string out = owner ? owner : "";
    g_variant_unref(r);
    return out;
  }
};

namespace {

// These functions have the plain signatures GDBus expects and forward to the Impl given as user
// data at registration.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* inv, gpointer self) {
  static_cast<SniTray::Impl*>(self)->item_call(method, params, inv);
}
GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError** error,
                   gpointer self) {
  GVariant* v = static_cast<SniTray::Impl*>(self)->item_property(prop);
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", prop);
  return v;
}
void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* inv, gpointer self) {
  static_cast<SniTray::Impl*>(self)->menu_call(method, params, inv);
}
GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError** error,
                   gpointer self) {
  GVariant* v = static_cast<SniTray::Impl*>(self)->menu_property(prop);
  if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", prop);
  return v;
}

// The third slot, the property setter, is null because the introspection data declares only
// readable properties.
const GDBusInterfaceVTable kItemVTable = {item_method, item_get, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_method, menu_get, nullptr, {}};

}  // namespace

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SniTray::~SniTray() = default;

// The order matters: the name and both objects must be in place before the watcher hears of the
// item, because a host then reads its properties and menu. On an early return Impl's destructor
// undoes what was done so far. The handlers are set before registration, so on_host_changed may
// already be called before create returns.
Result<std::unique_ptr<SniTray>> SniTray::create(std::string_view id, const shell::TrayMenu& menu,
                                                 std::string_view tooltip, Handlers handlers) {
  auto impl = std::make_unique<Impl>();
  GError* err = nullptr;
  impl->conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!impl->conn) return app_error_new(codes::internal, "session bus: " + error_text(err));
  impl->id = std::string(id);
  impl->tooltip = std::string(tooltip);
  impl->menu = menu;
  impl->handlers = std::move(handlers);

  // For process 4242 the first tray is org.kde.StatusNotifierItem-4242-1 and the next one ends in
  // -2.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                     std::to_string(++g_item_counter);
  GVariant* r = g_dbus_connection_call_sync(impl->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                            &err);
  if (!r) return app_error_new(codes::internal, "tray name: " + error_text(err));
  guint32 reply = 0;
  g_variant_get(r, "(u)", &reply);
  g_variant_unref(r);
  // Reply 1 means we now own the name. Only then is it stored in Impl, so the destructor never
  // releases a name that wasn't obtained.
  if (reply != 1) return app_error_new(codes::internal, "tray name taken: " + name);
  impl->name = name;

  GDBusNodeInfo* info = node_info();
  impl->item_reg = g_dbus_connection_register_object(impl->conn, kItemPath,
                                                     g_dbus_node_info_lookup_interface(info, "org.kde.StatusNotifierItem"),
                                                     &kItemVTable, impl.get(), nullptr, &err);
  if (!impl->item_reg) return app_error_new(codes::internal, "tray item: " + error_text(err));
  impl->menu_reg = g_dbus_connection_register_object(impl->conn, kMenuPath,
                                                     g_dbus_node_info_lookup_interface(info, "com.canonical.dbusmenu"),
                                                     &kMenuVTable, impl.get(), nullptr, &err);
  if (!impl->menu_reg) return app_error_new(codes::internal, "tray menu: " + error_text(err));

  // Register now when a watcher runs, so callers know at once whether a
  // host shows the icon; later watchers are followed by the name watch.
  impl->register_with_watcher(impl->watcher_owner());
  impl->host_sub = g_dbus_connection_signal_subscribe(impl->conn, kWatcherName, kWatcherIface,
                                                      "StatusNotifierHostRegistered", kWatcherPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_host_signal, impl.get(),
                                                      nullptr);
  impl->unhost_sub = g_dbus_connection_signal_subscribe(impl->conn, kWatcherName, kWatcherIface,
                                                        "StatusNotifierHostUnregistered", kWatcherPath, nullptr,
                                                        G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_host_signal, impl.get(),
                                                        nullptr);
  // Reports through the main loop, not from within this call: the current owner first, if there is
  // one, then each later change.
  impl->watch = g_bus_watch_name_on_connection(impl->conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &Impl::on_watcher_appeared, &Impl::on_watcher_vanished, impl.get(),
                                               nullptr);
  log::info(kLogModule, "tray: iconița a fost publicată ca {}", name);
  // The constructor is private, so make_unique can't call it. Moving the pointer leaves Impl at
  // the same address, which the registrations rely on.
  return std::unique_ptr<SniTray>(new SniTray(std::move(impl)));
}

// The stored menu is replaced before the signal, so a host that reacts by calling GetLayout gets
// the new entries. If sending fails, the new menu stays in place and is still served on request.
Status SniTray::set_menu(const shell::TrayMenu& menu) {
  impl_->menu = menu;
  ++impl_->revision;
  GError* err = nullptr;
  // Parent 0 marks the whole tree as changed. After the first call the revision sent is 2.
  if (!g_dbus_connection_emit_signal(impl_->conn, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                     g_variant_new("(ui)", impl_->revision, 0), &err)) {
    return app_error_new(codes::internal, error_text(err));
  }
  return {};
}

// Blocks until the queued messages are written out. Signals and replies are only queued when sent,
// so without this a process that exits from a menu handler could lose its last reply. Errors are
// ignored.
void SniTray::flush() { g_dbus_connection_flush_sync(impl_->conn, nullptr, nullptr); }

bool SniTray::host_available() const { return impl_->host_available(); }
// The view points into Impl, so it is valid only as long as the tray exists.
std::string_view SniTray::bus_name() const { return impl_->name; }

}  // namespace corvane::desktop
