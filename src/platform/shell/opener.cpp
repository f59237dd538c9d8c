/*
 * Checks and launches external addresses, and shows local files in the desktop's file manager.
 * opener_open_url passes an address to launch_default only after opener_check_url accepts it.
 * opener_reveal_path skips that check, since it builds its own file address: it first asks the
 * file manager over the session bus and falls back to launch_default on a folder. The bus call
 * blocks the calling thread until it answers or times out.
 */
#include "platform/shell/opener.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <string>

#include "base/log.hpp"

namespace corvane::shell {

CORVANE_TEXT(kOpenerNotAllowed, "shell.opener_not_allowed",
             "Nu este permisă deschiderea adresei {}", "Not allowed to open url {}",
             "Non è consentito aprire l'url {}", "No está permitido abrir la url {}");

namespace {

constexpr std::string_view kAllowedPrefixes[] = {"mailto:", "tel:", "http://", "https://"};
constexpr int kFileManagerTimeoutMs = 3000;

// Takes ownership of the error: the message is copied before the free, and the caller's pointer
// dangles afterwards. Null gives "unknown error".
std::string take_error(GError* e) {
  std::string s = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

Status launch_default(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    return app_error_new(codes::internal, take_error(err));
  }
  return {};
}

}  // namespace

Status opener_check_url(std::string_view url) {
  bool allowed = false;
  for (auto prefix : kAllowedPrefixes) {
    if (url.starts_with(prefix)) allowed = true;
  }
  // Control characters never belong in an address handed to another program.
  for (unsigned char c : url) {
    // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and
    // count as control characters.
    if (c < 0x20 || c == 0x7f) allowed = false;
  }
  // GLib reads up to the first NUL, so the control-character scan must come first: it has already
  // refused an address with a NUL inside, whose tail would go unchecked here.
  if (allowed && !g_uri_is_valid(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr)) allowed = false;
  if (!allowed) return app_error_with_message(codes::internal, i18n::tr(kOpenerNotAllowed, url));
  return {};
}

Status opener_open_url(std::string_view url) {
  CV_CHECK(opener_check_url(url));
  return launch_default(std::string(url));
}

Status opener_reveal_path(std::string_view path) {
  std::error_code ec;
  // g_filename_to_uri accepts absolute paths only, so a relative one is resolved against the
  // working directory first.
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec || path.empty() || !std::filesystem::exists(p, ec)) {
    return app_error_from_io(std::string("no such file or folder: ") + std::string(path));
  }
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &err);
  if (!uri) return app_error_new(codes::internal, take_error(err));
  std::string file_uri = uri;
  g_free(uri);

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    const gchar* uris[] = {file_uri.c_str(), nullptr};
    // "^as" reads a C array up to its null entry, hence the closing nullptr in `uris`; the last
    // "s" is the empty second argument. The call consumes the floating variant, so nothing frees
    // it here.
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &err);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
    log::warn("platform/shell", "managerul de fișiere nu a răspuns: {}", take_error(err));
    // take_error has freed the error; GLib expects a null pointer before the next call that may
    // set one.
    err = nullptr;
  }
  // No file manager service: open the folder that holds the item.
  std::filesystem::path folder = std::filesystem::is_directory(p, ec) ? p : p.parent_path();
  // For a file "/a/b.txt" this is "/a"; a folder is opened itself, not its parent.
  gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, &err);
  if (!folder_uri) return app_error_new(codes::internal, take_error(err));
  std::string f = folder_uri;
  g_free(folder_uri);
  return launch_default(f);
}

}  // namespace corvane::shell
