#include "platform/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "i18n/text.hpp"
#include "lib/app_id.hpp"

namespace corvane {
namespace fs = std::filesystem;

namespace texts {
CORVANE_TEXT(kAutostartNoFolder, "autostart.no_folder",
             "nu există un dosar de pornire automată (HOME nu este setat)",
             "there is no autostart folder (HOME is not set)",
             "non c'è una cartella di avvio automatico (HOME non è impostata)",
             "no hay una carpeta de inicio automático (HOME no está definida)");
CORVANE_TEXT(kAutostartWriteFailed, "autostart.write_failed", "{}: scrierea a eșuat", "{}: writing failed",
             "{}: scrittura non riuscita", "{}: la escritura ha fallado");
}  // namespace texts

namespace {

// Desktop Entry rules: an argument with reserved characters is put in double
// quotes, inside which `"`, `` ` ``, `$` and `\` take a backslash; `%` is
// doubled since Exec gives it a meaning of its own.
std::string exec_quote(std::string_view arg) {
  bool needs = arg.empty();
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`=", c)) needs = true;
  }
  std::string out;
  if (needs) out.push_back('"');
  for (char c : arg) {
    if (needs && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  if (needs) out.push_back('"');
  return out;
}

}  // namespace

fs::path xdg_autostart_folder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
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
  s += "Exec=" + exec_quote(program.string()) + " --autostart\n";
  s += "Terminal=false\n";
  s += "X-GNOME-Autostart-enabled=true\n";
  return s;
}

fs::path autostart_program_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path(kAppName);
  fs::path main = self.parent_path() / "corvane";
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
  if (folder_.empty()) return app_error_new(codes::io, i18n::tr(texts::kAutostartNoFolder));
  std::error_code ec;
  const bool exists = fs::is_regular_file(entry_file(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return app_error_new(codes::io, ec.message());
  return exists;
}

Status XdgAutostart::set_enabled(bool enabled) {
  if (folder_.empty()) return app_error_new(codes::io, i18n::tr(texts::kAutostartNoFolder));
  const fs::path file = entry_file();
  std::error_code ec;
  if (!enabled) {
    fs::remove(file, ec);
    if (ec) return app_error_new(codes::io, file.string() + ": " + ec.message());
    return {};
  }
  fs::create_directories(folder_, ec);
  if (ec) return app_error_new(codes::io, folder_.string() + ": " + ec.message());
  const fs::path tmp = folder_ / ("." + std::string(kAppId) + ".desktop.tmp");
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return app_error_new(codes::io, tmp.string() + ": " + std::strerror(errno));
    out << autostart_desktop_entry(program_);
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return app_error_new(codes::io, i18n::tr(texts::kAutostartWriteFailed, tmp.string()));
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return app_error_new(codes::io, file.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace corvane
