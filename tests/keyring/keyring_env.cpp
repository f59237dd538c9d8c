/*
 * Runs a private message bus and, if asked, a keyring daemon as child processes, and offers a fake
 * Secret Service that leaves its callers waiting. Starting goes in a fixed order: make the folder,
 * point the environment at it, spawn the bus, read its address from a pipe and export it, and only
 * then spawn the keyring, which finds the bus through that variable. The environment changes apply
 * to the whole process and are not undone, and programs run later inherit them. The fake service
 * has a GLib loop on its own thread, and building it blocks until that thread reports.
 */
#include "keyring_env.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace corvane::testing_keyring {
namespace {

namespace fs = std::filesystem;

// The result points into the strings of v, so v must outlive it and must not change meanwhile. The
// null at the end is how the spawn calls find the end of the list.
std::vector<char*> c_argv(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Ends a child and collects its exit status, so no zombie is left. The guard matters because kill
// with 0 or -1 signals a whole group of processes, and setting pid to -1 makes a second call do
// nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// Waits (bounded) until `name` has an owner on the bus at `address`.
bool wait_for_name(const std::string& address, const char* name) {
  GError* err = nullptr;
  // This opens a connection of its own, not GLib's shared session connection, so waiting here does
  // not settle which bus the rest of the process uses.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!c) {
    g_error_free(err);
    return false;
  }
  bool owned = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!owned && std::chrono::steady_clock::now() < until) {
    // A call that fails or times out returns null and counts as not owned yet, so the loop tries
    // again. Each call may take a second, so the wait can run slightly past 15 seconds.
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (r) {
      // Must be a gboolean, which is as wide as an int: g_variant_get writes that many bytes, more
      // than a bool holds.
      gboolean has = FALSE;
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
      owned = has;
    }
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // daemon start-up
  }
  g_object_unref(c);
  return owned;
}

}  // namespace

bool keyring_required() {
  const char* ci = std::getenv("CI");
  // Only the exact word true counts; CI=1 leaves the keyring optional.
  return ci && std::string(ci) == "true";
}

KeyringEnv::~KeyringEnv() {
  // The keyring stops while its bus is still up, and the folder goes only after both have ended,
  // so neither can still be writing in it. The error_code form keeps a failed removal from
  // throwing out of the destructor.
  stop(keyring_pid_);
  stop(bus_pid_);
  if (!root_.empty()) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

std::string KeyringEnv::start(bool keyring, bool unlock) {
  // A writable array, because mkdtemp replaces the X's in place with the name it made.
  char tmpl[] = "/tmp/corvane-keyring-XXXXXX";
  if (!::mkdtemp(tmpl)) return "mkdtemp failed";
  root_ = tmpl;
  for (const char* d : {"run", "data", "config", "cache"}) fs::create_directories(root_ / d);
  fs::permissions(root_ / "run", fs::perms::owner_all);
  ::setenv("HOME", root_.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);

  // A bus of our own with no activatable services: only what we start is on it.
  fs::path conf = root_ / "bus.conf";
  std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir="
                      << root_.string()
                      << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  // With --nofork the spawned pid stays the daemon's own, which stop needs later; the address goes
  // to descriptor 1, the pipe read below.
  std::vector<std::string> bus_argv{"dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--print-address=1"};
  auto argv = c_argv(bus_argv);
  GPid pid = 0;
  gint out_fd = -1;
  GError* err = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would not leave the child for waitpid in stop to
  // collect.
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, &pid, nullptr, &out_fd, nullptr, &err)) {
    std::string msg = std::string("dbus-daemon: ") + err->message;
    g_error_free(err);
    return msg;
  }
  // Stored before the next step that can fail, so the destructor stops the bus even when start
  // returns an error after this.
  bus_pid_ = pid;
  std::string line;
  // Read byte by byte up to the newline: the daemon keeps running, so waiting for end of file
  // could block for good. If it exits early the line stays empty and is reported below.
  char ch;
  while (::read(out_fd, &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out_fd);
  if (line.empty()) return "dbus-daemon printed no address";
  bus_address_ = line;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.c_str(), 1);
  if (!keyring) return {};

  std::vector<std::string> gk_argv{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
  // The insert moves the strings, so the pointer array is built only afterwards.
  if (unlock) gk_argv.insert(gk_argv.begin() + 2, "--unlock");
  argv = c_argv(gk_argv);
  gint in_fd = -1;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                            G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, &pid, &in_fd, nullptr, nullptr, &err)) {
    std::string msg = std::string("gnome-keyring-daemon: ") + err->message;
    g_error_free(err);
    return msg;
  }
  keyring_pid_ = pid;
  if (unlock) {
    // Closing the pipe is what ends the password, so no newline is written after it.
    const std::string password = "corvane-test-password";
    if (::write(in_fd, password.data(), password.size()) < 0) return "could not pipe the password";
  }
  ::close(in_fd);
  if (!wait_for_name(bus_address_, "org.freedesktop.secrets")) return "the keyring never appeared on the bus";
  return {};
}

// If the program cannot be started, the result keeps status -1 and empty output. Otherwise status
// is the raw wait status, not the exit code: an exit with 1 shows as 256.
KeyringEnv::Run KeyringEnv::run(const std::vector<std::string>& args) const {
  auto argv = c_argv(args);
  gchar* out = nullptr;
  gint status = -1;
  GError* err = nullptr;
  Run r;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, &err)) {
    g_error_free(err);
    return r;
  }
  r.status = status;
  r.out = out ? out : "";
  g_free(out);
  return r;
}

namespace {

// Only the methods declared here reach hold_call; GDBus itself answers a call to any other method
// with an error at once.
const char kServiceXml[] =
    "<node><interface name='org.freedesktop.Secret.Service'>"
    "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
    "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
    "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>"
    "<arg type='ao' direction='out'/></method>"
    "<method name='Unlock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";

// The handler owns the invocation it is given, so storing the pointer keeps it alive; the service
// thread releases the stored ones after its loop ends.
void hold_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer data) {
  // Kept and never answered.
  static_cast<std::vector<GDBusMethodInvocation*>*>(data)->push_back(invocation);
}

const GDBusInterfaceVTable kVtable = {hold_call, nullptr, nullptr, {}};

}  // namespace

struct StalledSecretService::Impl {
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  // Filled and emptied on the service thread alone, so it needs no lock.
  std::vector<GDBusMethodInvocation*> held;
  std::thread thread;
};

StalledSecretService::StalledSecretService(const std::string& bus_address) : impl_(new Impl) {
  std::promise<bool> started;
  auto result = started.get_future();
  impl_->thread = std::thread([this, bus_address, &started] {
    // Has to come before the object is registered: GDBus delivers calls to the context that is the
    // thread's default at that moment. Without it they would go to the global context, not the one
    // this loop runs.
    g_main_context_push_thread_default(impl_->ctx);
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    bool ok = c != nullptr;
    if (ok) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServiceXml, nullptr);
      // The object is in place before the name is requested, so whoever sees the name appear
      // already finds something to call.
      ok = g_dbus_connection_register_object(c, "/org/freedesktop/secrets", node->interfaces[0], &kVtable,
                                             &impl_->held, nullptr, nullptr) != 0;
      g_dbus_node_info_unref(node);
      GVariant* r = g_dbus_connection_call_sync(
          c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = ok && r;
      if (r) g_variant_unref(r);
    } else {
      g_error_free(err);
    }
    // Reported before the loop starts, because g_main_loop_run returns only when the destructor
    // quits it, and the constructor is waiting for this value.
    started.set_value(ok);
    if (ok) g_main_loop_run(impl_->loop);
    for (auto* inv : impl_->held) g_object_unref(inv);
    if (c) {
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    g_main_context_pop_thread_default(impl_->ctx);
  });
  ready_ = result.get();
}

StalledSecretService::~StalledSecretService() {
  g_main_loop_quit(impl_->loop);
  // The thread uses the loop, the context and the held calls until it ends, so nothing is freed
  // before the join.
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->ctx);
  delete impl_;
}

}  // namespace corvane::testing_keyring
