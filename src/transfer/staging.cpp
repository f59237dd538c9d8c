/*
 * Writes the entries of a bundle into a staging folder and supplies the helpers that the
 * StagingSink template calls. A file entry passes its name check, then the space check, then
 * parent folder creation, then the copy, and the first failure ends it. The caller's list gains a
 * record only after the copy has matched the declared size, so a partial file left by a failed
 * copy is not listed.
 */
#include "transfer/staging.hpp"
#include "base/private_files.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <sys/statvfs.h>

#include <openssl/crypto.h>

namespace corvane::transfer {

CORVANE_TEXT(kStagingDamagedData, "transfer.staging_damaged_data",
             "Datele din fișier sunt deteriorate.", "The data in the file is damaged.",
             "I dati nel file sono danneggiati.", "Los datos del archivo están dañados.");
CORVANE_TEXT(kStagingIncompleteFile, "transfer.staging_incomplete_file",
             "Fișierul este incomplet sau deteriorat (s-a oprit la mijloc). Exportă-l din nou sau copiază-l încă o dată.",
             "The file is incomplete or damaged (it stops midway). Export it again or copy it once more.",
             "Il file è incompleto o danneggiato (si interrompe a metà). Esportalo di nuovo o copialo ancora una volta.",
             "El archivo está incompleto o dañado (se corta a la mitad). Vuelve a exportarlo o cópialo otra vez.");
CORVANE_TEXT(kStagingBadEntryName, "transfer.staging_bad_entry_name",
             "Fișierul conține o intrare cu nume invalid.", "The file contains an entry with an invalid name.",
             "Il file contiene una voce con un nome non valido.",
             "El archivo contiene una entrada con un nombre no válido.");

CORVANE_TEXT(kStagingNoSpace, "transfer.staging_no_space",
             "Nu este destul spațiu liber pe disc pentru a citi fișierul.",
             "There isn't enough free disk space to read the file.",
             "Non c'è abbastanza spazio libero sul disco per leggere il file.",
             "No hay suficiente espacio libre en el disco para leer el archivo.");

void staging_wipe(std::vector<std::uint8_t>& bytes) {
  // Growing to the capacity never reallocates, so the bytes beyond the
  // size are the same memory that is later released.
  bytes.resize(bytes.capacity());
  // An empty vector may have a null data pointer, hence the test. OPENSSL_cleanse is used because
  // a plain memset just before release may be optimised away. The caller gets back a zero-filled
  // buffer, not an empty one.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

AppError staging_corrupt_manifest() {
  return app_error_with_message(codes::corrupt_file, i18n::tr(kStagingDamagedData));
}

Status staging_copy_exact(const ByteSource& content, std::uint64_t declared_size,
                          const std::filesystem::path& out) {
  if (std::error_code ec = private_file_prepare(out)) return app_error_from_io(ec);
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) return app_error_from_io(std::error_code(errno, std::generic_category()));
  std::array<char, 8192> buf{};
  std::uint64_t copied = 0;
  Status result;
  // Failures leave the loop through `result` instead of returning, so that the file is closed on
  // every path.
  for (;;) {
    auto n = content(buf.data(), buf.size());
    if (!n) {
      result = std::move(n).error();
      break;
    }
    if (*n == 0) break;
    if (std::fwrite(buf.data(), 1, *n, f) != *n) {
      result = app_error_from_io(std::error_code(errno, std::generic_category()));
      break;
    }
    copied += *n;
    // With 10000 bytes declared and full 8192-byte reads, the second read brings `copied` to 16384
    // and the loop stops, which limits how far an entry can outgrow the space check.
    if (copied > declared_size) break;  // more than declared: no need to read on
  }
  // Closing flushes buffered bytes, so a full disk may show up only here. An earlier error is
  // kept.
  if (std::fclose(f) != 0 && result.ok()) {
    result = app_error_from_io(std::error_code(errno, std::generic_category()));
  }
  if (result.ok() && copied != declared_size) {
    result = app_error_with_message(codes::corrupt_file, i18n::tr(kStagingIncompleteFile));
  }
  return result;
}

Result<std::string> staging_entry_name(std::string_view name) {
  std::string_view rest = name;
  // "files/a/b.txt" becomes "a/b.txt", while "files/" alone leaves an empty name, which is refused
  // below.
  if (name.size() > 5 && name.substr(0, 6) == "files/") rest = name.substr(6);
  auto bad = [] { return app_error_with_message(codes::corrupt_file, i18n::tr(kStagingBadEntryName)); };
  // Joining an absolute path to the folder would discard the folder, and a null byte would cut the
  // path short when it is opened as a C string.
  if (rest.empty() || rest.front() == '/' || rest.find('\\') != std::string_view::npos ||
      rest.find('\0') != std::string_view::npos) {
    return bad();
  }
  std::size_t start = 0;
  // The `<=` lets a trailing slash be caught: for "a/" the second pass starts at 2, the size, and
  // finds an empty part.
  while (start <= rest.size()) {
    std::size_t slash = rest.find('/', start);
    std::string_view part = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return bad();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(rest);
}

Status staging_space_check(const std::filesystem::path& folder, std::uint64_t declared_size) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return app_error_from_io(std::error_code(errno, std::generic_category()));
  // The sum is done in 128 bits because a declared size near the 64-bit maximum would wrap and
  // appear to fit. With 100000 free blocks of 4096 bytes, 409600000 bytes are free, so up to
  // 141164544 may be declared beside the reserve.
  const auto free_bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  if (static_cast<unsigned __int128>(declared_size) + kStagingFreeReserve > free_bytes) {
    return app_error_with_message(codes::io, i18n::tr(kStagingNoSpace));
  }
  return {};
}

Status staging_take_file(const std::filesystem::path& folder, std::string_view name,
                         std::uint64_t declared_size, const ByteSource& content,
                         std::vector<StagedFile>& staged) {
  CV_TRY(rel, staging_entry_name(name));
  CV_CHECK(staging_space_check(folder, declared_size));
  std::filesystem::path target = folder / std::filesystem::path(rel);
  if (target.has_parent_path()) {
    if (std::error_code ec = private_folders_create(target.parent_path())) return app_error_from_io(ec);
  }
  CV_CHECK(staging_copy_exact(content, declared_size, target));
  staged.push_back(StagedFile{std::move(rel), std::move(target)});
  return {};
}

}  // namespace corvane::transfer
