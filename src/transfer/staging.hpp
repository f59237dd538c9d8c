#pragma once
// The receiver of a bundle's entries during the first import step: it parses
// the manifest and writes every file entry into the import staging folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/transfer/byte_source.hpp"

namespace corvane::transfer {

// What the container reader hands each entry to.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // The manifest's bytes; the sink wipes the whole buffer before returning.
  virtual Status take_manifest(std::vector<std::uint8_t>& bytes) = 0;
  virtual Status take_file(std::string_view name, std::uint64_t declared_size,
                           const ByteSource& content) = 0;
};

struct StagedFile {
  std::string name;             // entry name without its "files/" prefix
  std::filesystem::path path;   // the file written
  friend bool operator==(const StagedFile&, const StagedFile&) = default;
};

// Overwrites the buffer's full capacity with zeros (it may hold secrets).
void staging_wipe(std::vector<std::uint8_t>& bytes);

// Copies the stream into `out` through an 8 KiB buffer; a byte count that
// differs from `declared_size` is corrupt_file (the incomplete-file message).
Status staging_copy_exact(const ByteSource& content, std::uint64_t declared_size,
                          const std::filesystem::path& out);

// The staging-relative path of an entry: "files/" dropped when the name is
// longer than 5 bytes and starts with it. Absolute names, "..", empty
// components and backslashes are refused, whatever the caller has checked.
Result<std::string> staging_entry_name(std::string_view name);

// Room an unpacked file must leave free on the data folder's disk.
inline constexpr std::uint64_t kStagingFreeReserve = 256ull << 20;
// `io` with the not-enough-space text unless `declared_size` plus the reserve
// fits in the free space of the disk that holds `folder`.
Status staging_space_check(const std::filesystem::path& folder, std::uint64_t declared_size);

// Writes one file entry under `folder` (after the space check) and appends it
// to `staged` on success.
Status staging_take_file(const std::filesystem::path& folder, std::string_view name,
                         std::uint64_t declared_size, const ByteSource& content,
                         std::vector<StagedFile>& staged);

AppError staging_corrupt_manifest();

// The staging receiver, for a manifest record `Manifest` read from JSON text
// by `Reader`.
template <typename Manifest>
class StagingSink final : public EntrySink {
 public:
  using Reader = std::function<Result<Manifest>(std::string_view text)>;

  StagingSink(std::filesystem::path folder, Reader reader)
      : folder_(std::move(folder)), reader_(std::move(reader)) {}

  Status take_manifest(std::vector<std::uint8_t>& bytes) override {
    Status out;
    {
      auto parsed = reader_(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (parsed) {
        manifest_ = std::move(parsed).value();
      } else {
        // The parser's own text is not shown: it may quote exported secrets.
        out = staging_corrupt_manifest();
      }
    }
    staging_wipe(bytes);
    return out;
  }

  Status take_file(std::string_view name, std::uint64_t declared_size,
                   const ByteSource& content) override {
    return staging_take_file(folder_, name, declared_size, content, staged_);
  }

  const std::filesystem::path& folder() const { return folder_; }
  const std::optional<Manifest>& manifest() const { return manifest_; }
  std::optional<Manifest>& manifest() { return manifest_; }
  const std::vector<StagedFile>& staged() const { return staged_; }

 private:
  std::filesystem::path folder_;
  Reader reader_;
  std::optional<Manifest> manifest_;
  std::vector<StagedFile> staged_;
};

extern const i18n::Text kStagingDamagedData;
extern const i18n::Text kStagingIncompleteFile;
extern const i18n::Text kStagingBadEntryName;
extern const i18n::Text kStagingNoSpace;

}  // namespace corvane::transfer
