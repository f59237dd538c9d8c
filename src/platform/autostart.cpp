/*
 * Turns start at login on by writing a desktop entry and off by deleting it. No flag is kept in
 * memory: the file's presence is the state, so each query asks the disk again. The folder and the
 * program path are resolved once, when the service object is built, and later changes of the
 * environment do not reach it. Failures come back as translated messages that carry the entry's
 * path and the symbolic errno name.
 */
#include "platform/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "i18n/text.hpp"
#include "base/app_id.hpp"

namespace corvane {
namespace fs = std::filesystem;

CORVANE_TEXT(kAutostartNoFolder, "autostart.no_folder",
             "Pornirea automată nu are dosar: variabila HOME nu este setată.",
             "Start at login has no folder: HOME is not set.",
             "L'avvio automatico non ha una cartella: HOME non è impostata.",
             "El inicio automático no tiene carpeta: HOME no está definida.");
// The first placeholder takes the entry's path and the second the errno name. The callers pass
// them in that order, so each translation must keep it; the next two texts work the same way.
CORVANE_TEXT(kAutostartUnreadable, "autostart.unreadable",
             "Intrarea de pornire automată {} nu poate fi citită ({}).",
             "The start-at-login entry {} can't be read ({}).",
             "La voce di avvio automatico {} non si può leggere ({}).",
             "La entrada de inicio automático {} no se puede leer ({}).");
CORVANE_TEXT(kAutostartUnwritable, "autostart.unwritable",
             "Intrarea de pornire automată {} nu a putut fi scrisă ({}).",
             "The start-at-login entry {} couldn't be written ({}).",
             "Non è stato possibile scrivere la voce di avvio automatico {} ({}).",
             "No se pudo escribir la entrada de inicio automático {} ({}).");
CORVANE_TEXT(kAutostartUnremovable, "autostart.unremovable",
             "Intrarea de pornire automată {} nu a putut fi ștearsă ({}).",
             "The start-at-login entry {} couldn't be removed ({}).",
             "Non è stato possibile rimuovere la voce di avvio automatico {} ({}).",
             "No se pudo quitar la entrada de inicio automático {} ({}).");

namespace {

// The system's name of a failure ("EACCES"): its own wording is English.
std::string errno_name(int code) {
  // The lookup gives null for a number it does not know, which then falls back to digits: an
  // unknown 9999 becomes "E9999". Zero skips the lookup and becomes "E0".
  const char* name = code ? ::strerrorname_np(code) : nullptr;
  return name ? name : "E" + std::to_string(code);
}

AppError no_folder() { return app_error_with_message(codes::io, i18n::tr(kAutostartNoFolder)); }

// Desktop Entry rules: an argument with reserved characters is put in double
// quotes, inside which `"`, `` ` ``, `$` and `\` take a backslash; `%` is
// doubled since Exec gives it a meaning of its own.
std::string exec_quote(std::string_view arg) {
  // An empty argument still needs quotes, or it would vanish from the command line.
  bool needs = arg.empty();
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`=", c)) needs = true;
  }
  std::string out;
  if (needs) out.push_back('"');
  for (char c : arg) {
    if (needs && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
    // Doubling does not depend on quoting: /opt/a%b becomes /opt/a%%b without quotes, while
    // /opt/my app/5% becomes "/opt/my app/5%%" with them.
    if (c == '%') out.push_back('%');
  }
  if (needs) out.push_back('"');
  return out;
}

}  // namespace

fs::path xdg_autostart_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value fails this test and falls through to HOME.
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config" / "autostart";
  return {};
}

std::string autostart_desktop_entry(const fs::path& program) {
  std::string s;
  s += "[Desktop Entry]\n";
  s += "Type=Application\n";
  s += "Version=1.0\n";
  s += "Name=" + std::string(kAppName) + "\n";
  // The option stays outside the quoted path, so a path with spaces remains one argument and the
  // option another.
  s += "Exec=" + exec_quote(program.string()) + " --autostart\n";
  s += "Terminal=false\n";
  s += "X-GNOME-Autostart-enabled=true\n";
  return s;
}

fs::path autostart_program_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // Without the link there is no folder to look in, so the bare name is left for the session to
  // find through PATH.
  if (ec) return fs::path(kAppName);
  fs::path main = self.parent_path() / "corvane";
  // A failed check returns false, so an error here also ends in the running executable.
  if (fs::is_regular_file(main, ec)) return main;
  return self;
}

XdgAutostart::XdgAutostart(fs::path folder, fs::path program)
    : folder_(std::move(folder)), program_(std::move(program)) {}

std::shared_ptr<XdgAutostart> XdgAutostart::for_user() {
  return std::make_shared<XdgAutostart>(xdg_autostart_folder(), autostart_program_path());
}

fs::path XdgAutostart::entry_file() const { return folder_ / (std::string(kAppId) + ".desktop"); }

Result<bool> XdgAutostart::is_enabled() {
  // Must come first: joined to an empty folder, the entry's name would be a relative path in the
  // current directory.
  if (folder_.empty()) return no_folder();
  std::error_code ec;
  const bool exists = fs::is_regular_file(entry_file(), ec);
  // A missing file or folder just means disabled. Other errors, such as EACCES, are reported
  // because they leave the answer unknown.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return app_error_with_message(codes::io, i18n::tr(kAutostartUnreadable, entry_file().string(), errno_name(ec.value())));
  }
  return exists;
}

Status XdgAutostart::set_enabled(bool enabled) {
  if (folder_.empty()) return no_folder();
  const fs::path file = entry_file();
  auto unwritable = [&](int code) {
    return app_error_with_message(codes::io, i18n::tr(kAutostartUnwritable, file.string(), errno_name(code)));
  };
  std::error_code ec;
  if (!enabled) {
    fs::remove(file, ec);
    if (ec) return app_error_with_message(codes::io, i18n::tr(kAutostartUnremovable, file.string(), errno_name(ec.value())));
    return {};
  }
  // The folder may not exist yet for a new user; one that is already there is no error.
  fs::create_directories(folder_, ec);
  if (ec) return unwritable(ec.value());
  // The temporary file sits in the same folder because a rename cannot cross file systems. Its
  // .tmp ending keeps a leftover from being read as an entry.
  const fs::path tmp = folder_ / ("." + std::string(kAppId) + ".desktop.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return unwritable(errno);
    out << autostart_desktop_entry(program_);
    // Closing flushes the buffer, so a full disk shows up in the check below, before the old entry
    // is replaced.
    out.close();
    if (!out) {
      // The code is saved before the removal, which may change errno; EIO stands in when none was
      // set.
      const int code = errno ? errno : EIO;
      fs::remove(tmp, ec);
      return unwritable(code);
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    // A separate code keeps the cleanup from overwriting the rename's error, which the message
    // reports.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return unwritable(ec.value());
  }
  return {};
}

}  // namespace corvane
