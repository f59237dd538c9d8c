#pragma once
// The two looks at a bundle before an import: the peek at its clear header,
// and the full read that verifies it and unpacks it into a staging folder
// (the manifest in memory, the document and recording files on disk).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "transfer/bundle/manifest.hpp"
#include "transfer/staging.hpp"

namespace corvane::transfer {

struct StagedBundle {
  Header header;
  BackupFileInfo file;
  Bundle bundle;
  std::vector<StagedFile> files;  // in entry order
  std::filesystem::path folder;
  // The bundle's schema when it was older than this build's and migrated.
  std::optional<std::uint32_t> migrated_from;
};

// Overwrites every secret value the manifest holds with zeros.
void bundle_secrets_wipe(Bundle& bundle);

// The file's name, size and header, read through an 8 KiB reader; nothing
// past the header is read and no password is asked for.
Result<BackupFileInfo> bundle_peek_header(const std::filesystem::path& path);

// Opens, decrypts, verifies and unpacks the whole bundle into `folder`
// (emptied first); an older schema is brought up to this build's. Every
// failure of the container read removes the folder.
Result<StagedBundle> bundle_read_verify(const std::filesystem::path& path, std::optional<std::string_view> password,
                                        const std::filesystem::path& folder);

namespace texts {
extern const i18n::Text kVersionMismatch;
extern const i18n::Text kPhaseReadingChecking;
}  // namespace texts

}  // namespace corvane::transfer
