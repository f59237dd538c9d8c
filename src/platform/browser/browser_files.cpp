/*
 * Keeps the files that pass between the browser and the program in a staging folder, each in a
 * randomly named folder of its own, so equal names don't collide. A download goes through
 * save_path(), take_download() and discard(); an upload starts with begin_upload() and ends in
 * finish_upload() or abandon_upload(). The mutex guards only the list of handed-out paths.
 */
#include "platform/browser/browser_files.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/private_files.hpp"

namespace corvane::shell {

CORVANE_TEXT(kUploadTooLarge, "shell.upload_too_large",
             "Fișierul „{}” are peste {} GB și nu poate fi încărcat.",
             "The file \"{}\" is over {} GB and can't be uploaded.",
             "Il file \"{}\" supera {} GB e non può essere caricato.",
             "El archivo \"{}\" supera {} GB y no se puede subir.");
CORVANE_TEXT(kUploadNoSpace, "shell.upload_no_space",
             "Nu e destul spațiu liber în dosarul de date pentru „{}”.",
             "There isn't enough free space in the data folder for \"{}\".",
             "Non c'è abbastanza spazio libero nella cartella dei dati per \"{}\".",
             "No hay suficiente espacio libre en la carpeta de datos para \"{}\".");

namespace {

namespace fs = std::filesystem;

// Leaves room for the ".part" that begin_upload() adds, within the 255 bytes that common file
// systems allow for a name.
constexpr std::size_t kNameMaxBytes = 200;

// Length of the UTF-8 sequence that starts with this byte (1 for a stray
// continuation byte, so a cut never loops).
std::size_t utf8_length(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

// The longest prefix of at most `max` bytes that ends on a character edge.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t n = utf8_length(static_cast<unsigned char>(s[at]));
    // Stops before a character that would cross the limit: with max 4, "abcé" stops at 3, as é
    // needs two bytes.
    if (at + n > max) break;
    at += n;
  }
  // A sequence cut short at the end of the text can carry `at` past its size.
  return s.substr(0, std::min(at, s.size()));
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) std::abort();  // never a guessable value
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

// Cleans in order: last path part, control characters and refused ones, then the ends, then the
// length. "docs/a:b?.txt. " becomes "a_b_.txt".
std::string browser_file_name(std::string_view given) {
  // The last part of whatever path the browser or a person sent.
  if (auto slash = given.find_last_of("/\\"); slash != std::string_view::npos) given.remove_prefix(slash + 1);
  std::string name;
  for (unsigned char c : given) {
    if (c < 0x20 || c == 0x7F) continue;
    constexpr std::string_view refused = "<>:\"|?*";
    name += refused.find(static_cast<char>(c)) == std::string_view::npos ? static_cast<char>(c) : '_';
  }
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "file";
  if (name.size() > kNameMaxBytes) {
    const auto dot = name.rfind('.');
    // An extension counts up to 16 bytes, dot included. A 300-byte name ending in ".json" keeps
    // 195 bytes at most, plus those five.
    const std::string ext = dot != std::string::npos && dot > 0 && name.size() - dot <= 16 ? name.substr(dot) : "";
    name = std::string(utf8_prefix(name, kNameMaxBytes - ext.size())) + ext;
  }
  return name;
}

Status BrowserFiles::reset() {
  std::lock_guard lock(mu_);
  downloads_.clear();
  std::error_code ec;
  fs::remove_all(root_, ec);
  if (ec) return app_error_from_io(ec);
  return {};
}

Result<fs::path> BrowserFiles::fresh_folder(std::string_view kind) {
  fs::path folder = root_ / std::string(kind) / random_hex(16);
  if (std::error_code ec = private_folders_create(folder)) return app_error_from_io(ec);
  return folder;
}

Result<fs::path> BrowserFiles::save_path(std::string_view suggested) {
  CV_TRY(folder, fresh_folder("out"));
  fs::path path = folder / browser_file_name(suggested);
  std::lock_guard lock(mu_);
  // Listed before the file is written, under the exact string that the page must send back.
  downloads_.emplace(path.string(), path);
  return path;
}

// Finding and erasing under one lock means that of two simultaneous requests only one gets the
// path.
std::optional<fs::path> BrowserFiles::take_download(std::string_view path) {
  std::lock_guard lock(mu_);
  auto it = downloads_.find(path);
  if (it == downloads_.end()) return std::nullopt;
  fs::path found = std::move(it->second);
  downloads_.erase(it);
  return found;
}

void BrowserFiles::discard(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  // Not recursive: a folder that still holds something stays, and the error is dropped.
  fs::remove(path.parent_path(), ec);
}

Result<BrowserFiles::Upload> BrowserFiles::begin_upload(std::string_view given, std::uint64_t size) {
  const std::string name = browser_file_name(given);
  if (size > max_upload_) {
    return app_error_with_message(codes::invalid_input, i18n::tr(kUploadTooLarge, name, max_upload_ >> 30));
  }
  CV_TRY(folder, fresh_folder("in"));
  std::error_code ec;
  const auto space = fs::space(folder, ec);
  // If the free space can't be read, the upload goes ahead.
  if (!ec && space.available < size) {
    fs::remove(folder, ec);
    return app_error_with_message(codes::io, i18n::tr(kUploadNoSpace, name));
  }
  Upload up;
  up.path = folder / name;
  up.partial = folder / (name + ".part");
  return up;
}

Result<fs::path> BrowserFiles::finish_upload(const Upload& upload) {
  std::error_code ec;
  // Both names share a folder, so this renames without copying.
  fs::rename(upload.partial, upload.path, ec);
  if (ec) {
    abandon_upload(upload);
    return app_error_from_io(ec);
  }
  return upload.path;
}

void BrowserFiles::abandon_upload(const Upload& upload) {
  std::error_code ec;
  // Either file may be missing; fs::remove doesn't treat that as an error.
  fs::remove(upload.partial, ec);
  fs::remove(upload.path, ec);
  fs::remove(upload.path.parent_path(), ec);
}

}  // namespace corvane::shell
