#pragma once
// Shared naming and cancellation rules of downloads and stored documents.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/app_error.hpp"

namespace corvane {

// Code `cancelled`, "The download was cancelled." in the interface language.
AppError download_cancelled_error();

// Where a download is written until it is complete: the same path with
// ".part" appended to its full file name ("model.onnx" -> "model.onnx.part").
std::filesystem::path partial_download_path(const std::filesystem::path& path);

// Extension of the stored file of a document of this kind (pdf, docx, txt,
// md, csv; exact match); none for `url` and any other kind.
std::optional<std::string_view> document_file_extension(std::string_view kind);

namespace texts {
extern const i18n::Text kDownloadCancelled;
}

}  // namespace corvane
