#include "platform/secret_store_secret_service.hpp"

#include <libsecret/secret.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "base/app_id.hpp"
#include "base/log.hpp"

namespace corvane {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "ro.corvane.app.Secret",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &s;
}

// One asynchronous libsecret call driven on a main context of our own. The
// state lives on the heap: if a cancelled call never reports back (a dead
// peer), it is left behind rather than freed under the pending callback.
struct Pending {
  GAsyncResult* result = nullptr;
  bool done = false;
  bool timed_out = false;
  GCancellable* cancellable = g_cancellable_new();
  ~Pending() {
    if (result) g_object_unref(result);
    g_object_unref(cancellable);
  }
};

void on_done(GObject*, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  p->result = G_ASYNC_RESULT(g_object_ref(res));
  p->done = true;
}

gboolean on_deadline(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  p->timed_out = true;
  g_cancellable_cancel(p->cancellable);
  return G_SOURCE_REMOVE;
}

gboolean on_give_up(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

std::string describe(const GError* err) {
  if (err->domain == G_DBUS_ERROR || err->domain == G_IO_ERROR) {
    return fmt::format("Couldn't access platform secure storage: {}", err->message);
  }
  return fmt::format("Platform secure storage failure: {}", err->message);
}

// Starts the call with (cancellable, callback, data), waits for it within the
// timeout, then hands the result to `finish`, which returns the error or null.
using StartFn = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
using FinishFn = std::function<GError*(GAsyncResult*)>;

Status run_bounded(std::string_view what, std::chrono::milliseconds timeout, const StartFn& start,
                   const FinishFn& finish) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  auto* p = new Pending();

  GSource* deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(deadline, on_deadline, p, nullptr);
  g_source_attach(deadline, ctx);

  start(p->cancellable, on_done, p);
  while (!p->done && !p->timed_out) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);

  if (!p->done) {
    // Cancelled at the deadline: a cancelled call normally reports back at
    // once; give it a short while before leaving it behind.
    bool give_up = false;
    GSource* grace = g_timeout_source_new(2000);
    g_source_set_callback(grace, on_give_up, &give_up, nullptr);
    g_source_attach(grace, ctx);
    while (!p->done && !give_up) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(grace);
    g_source_unref(grace);
  }

  Status out;
  if (p->done && !p->timed_out) {
    if (GError* err = finish(p->result)) {
      out = secret_store_refused(describe(err));
      g_error_free(err);
    }
  } else {
    if (p->done) {
      if (GError* err = finish(p->result)) g_error_free(err);
    }
    out = secret_store_refused(fmt::format(
        "Couldn't access platform secure storage: no answer within {} ms (the keyring may be locked)",
        timeout.count()));
    log::warn("platform/secret_store", "secrete: inelul de chei nu a răspuns la timp ({})", what);
  }
  if (p->done) {
    // Dropping the result can end the objects the call made; what they
    // subscribed to on the bus is then freed from this context, so it runs
    // until nothing is left before it goes (left queued, that was lost).
    delete p;
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  } else {
    // `p` and the context stay allocated: the call still refers to them.
    g_main_context_pop_thread_default(ctx);
  }
  return out;
}

std::string label_of(std::string_view name) { return fmt::format("{}.{}", name, kAppId); }

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

// The session bus the way GIO finds it, without its last resort of starting
// one (autolaunch entries are left out): the variable, else the user's bus
// socket.
std::optional<std::string> session_bus_address() {
  if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) {
    std::string kept;
    std::string_view rest(named);
    while (!rest.empty()) {
      std::size_t end = rest.find(';');
      std::string_view entry = rest.substr(0, end);
      if (!entry.empty() && !entry.starts_with("autolaunch:")) {
        if (!kept.empty()) kept += ';';
        kept += entry;
      }
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = fmt::format("unix:path={}", escaped);
  g_free(escaped);
  return address;
}

// One method of the bus itself; its reply, or null when it failed or was late.
GVariant* bus_call(GDBusConnection* conn, const char* method, GVariant* params, const GVariantType* reply,
                   std::chrono::milliseconds timeout) {
  GVariant* out = nullptr;
  Status answered = run_bounded(
      "magistrală", timeout,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_dbus_connection_call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                               params, reply, G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), c, cb, data);
      },
      [&](GAsyncResult* res) -> GError* {
        GError* err = nullptr;
        out = g_dbus_connection_call_finish(conn, res, &err);
        if (err) g_error_free(err);
        return nullptr;
      });
  if (!answered && out) {
    g_variant_unref(out);
    out = nullptr;
  }
  return out;
}

}  // namespace

std::optional<std::string> secret_service_absence(std::chrono::milliseconds timeout) {
  std::optional<std::string> address = session_bus_address();
  if (!address) return std::string("no session bus");
  GDBusConnection* conn = nullptr;
  std::string refused;
  Status connected = run_bounded(
      "magistrală", timeout,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        g_dbus_connection_new_for_address(address->c_str(),
                                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                          nullptr, c, cb, data);
      },
      [&](GAsyncResult* res) -> GError* {
        GError* err = nullptr;
        conn = g_dbus_connection_new_for_address_finish(res, &err);
        if (err) {
          refused = err->message;
          g_error_free(err);
        }
        return nullptr;
      });
  if (!connected) {
    if (conn) g_object_unref(conn);
    return std::nullopt;  // a bus that does not answer in time is not known to be absent
  }
  if (!conn) return fmt::format("the session bus can't be reached: {}", refused);

  std::optional<std::string> absence;
  GVariant* owner = bus_call(conn, "NameHasOwner", g_variant_new("(s)", kSecretServiceName), G_VARIANT_TYPE("(b)"), timeout);
  if (owner) {
    gboolean has = FALSE;
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
    if (!has) {
      // A desktop starts its keyring on the first call: a name it can start
      // counts as reachable.
      GVariant* names = bus_call(conn, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), timeout);
      if (names) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        bool startable = false;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &name)) startable = startable || std::string_view(name) == kSecretServiceName;
        g_variant_iter_free(iter);
        g_variant_unref(names);
        if (!startable) absence = fmt::format("nothing on the session bus owns {}", kSecretServiceName);
      }
    }
  }
  g_object_unref(conn);
  return absence;
}

Result<std::optional<std::string>> SecretServiceStore::credential_get(std::string_view name) {
  std::string user(name);
  std::string service(kAppId);
  gchar* found = nullptr;
  CV_CHECK(run_bounded(
      "citire", timeout_,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_lookup(schema(), c, cb, data, "service", service.c_str(), "user", user.c_str(), nullptr);
      },
      [&](GAsyncResult* res) -> GError* {
        GError* err = nullptr;
        found = secret_password_lookup_finish(res, &err);
        return err;
      }));
  if (!found) return std::optional<std::string>();
  std::string text(found);
  secret_password_free(found);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return secret_store_refused("Data is not UTF-8 encoded");
  }
  return std::optional<std::string>(std::move(text));
}

Status SecretServiceStore::credential_set(std::string_view name, std::string_view text) {
  // The Secret Service carries text as a C string: an embedded NUL would cut
  // the value short, so it is refused rather than stored truncated.
  if (text.find('\0') != std::string_view::npos) {
    return secret_store_refused("Platform secure storage failure: the value holds a NUL character");
  }
  std::string user(name);
  std::string service(kAppId);
  std::string value(text);
  std::string label = label_of(name);
  return run_bounded(
      "scriere", timeout_,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), c, cb, data,
                              "service", service.c_str(), "user", user.c_str(), nullptr);
      },
      [&](GAsyncResult* res) -> GError* {
        GError* err = nullptr;
        secret_password_store_finish(res, &err);
        return err;
      });
}

Status SecretServiceStore::credential_delete(std::string_view name) {
  std::string user(name);
  std::string service(kAppId);
  // Clearing a missing item answers FALSE without an error: that is success.
  return run_bounded(
      "ștergere", timeout_,
      [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
        secret_password_clear(schema(), c, cb, data, "service", service.c_str(), "user", user.c_str(), nullptr);
      },
      [&](GAsyncResult* res) -> GError* {
        GError* err = nullptr;
        secret_password_clear_finish(res, &err);
        return err;
      });
}

}  // namespace corvane
