/*
 * Decides whether a path stays inside a folder by resolving both and comparing the results.
 * path_inside joins a relative name to the folder and leaves the decision to path_within. The
 * resolved forms serve the comparison only: callers get back the path as given or joined, and each
 * refusal is the same invalid-input error.
 */
#include "base/path_inside.hpp"

#include <optional>
#include <system_error>

#include "base/app_error.hpp"
#include "util/text.hpp"

namespace corvane {

namespace texts {
CORVANE_TEXT(kPathOutsideFolder, "lib.path_outside_folder",
             "Calea „{}” duce în afara dosarului ei; fișierul nu a fost atins.",
             "The path “{}” leads outside its folder; the file was not touched.",
             "Il percorso «{}» porta fuori dalla sua cartella; il file non è stato toccato.",
             "La ruta «{}» lleva fuera de su carpeta; no se ha tocado el archivo.");
}  // namespace texts

namespace fs = std::filesystem;

namespace {

// Control bytes (a NUL among them) shown as "?", so the message stays one line.
std::string shown(std::string_view name) {
  std::string out = util::utf8_lossy(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

AppError outside(std::string_view name) {
  return app_error_invalid_input(i18n::tr(texts::kPathOutsideFolder, shown(name)));
}

// The absolute, normalised form with the symbolic links of its existing
// part followed; none when the system can't tell.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return std::nullopt;
  // Accepts a path whose last components don't exist yet, so a file about to be created can be
  // checked too.
  fs::path out = fs::weakly_canonical(abs, ec);
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

Result<fs::path> path_within(const fs::path& folder, const fs::path& path) {
  const std::string& text = path.native();
  // System calls stop at a NUL, so the file opened would differ from the path checked.
  if (text.empty() || text.find('\0') != std::string::npos) return outside(text);
  const auto base = resolved(folder);
  const auto full = resolved(path);
  if (!base || !full) return outside(text);
  // Compares whole components, not characters: /data/ab against /data/a gives ../ab and is
  // refused, though the text shares a prefix.
  const fs::path rel = full->lexically_relative(*base);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return outside(text);
  return path;
}

Result<fs::path> path_inside(const fs::path& folder, std::string_view name) {
  // An absolute name must be caught before the join, because operator/ drops the folder when its
  // right side is absolute.
  if (name.empty() || name.find('\0') != std::string_view::npos || name.front() == '/') return outside(name);
  auto inside = path_within(folder, folder / fs::path(std::string(name)));
  // Builds the error again so that it shows the name the caller passed, not the joined path.
  if (!inside) return outside(name);
  return inside;
}

}  // namespace corvane
