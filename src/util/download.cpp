/*
 * Keeps in one place the cancellation error, the name of an unfinished file and the document kinds
 * that have a stored file.
 */
#include "util/download.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kDownloadCancelled, "download.cancelled",
             "Descărcarea a fost anulată.", "The download was cancelled.",
             "Il download è stato annullato.", "La descarga se ha cancelado.");
}  // namespace texts

AppError download_cancelled_error() {
  return app_error_with_message(codes::cancelled, i18n::tr(texts::kDownloadCancelled));
}

std::filesystem::path partial_download_path(const std::filesystem::path& path) {
  std::filesystem::path out = path;
  // Appends to the name itself; the "/" operator would add a path component instead.
  out += ".part";
  return out;
}

std::optional<std::string_view> document_file_extension(std::string_view kind) {
  for (std::string_view ext : {"pdf", "docx", "txt", "md", "csv"}) {
    // Returns the literal, not `kind`, so the view outlives the caller's text.
    if (kind == ext) return ext;
  }
  return std::nullopt;
}

}  // namespace corvane
