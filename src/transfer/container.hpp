#pragma once
// The bundle file: magic, a clear JSON header, then one gzip member holding
// the entry stream (data.json, the files, and a closing SHA-256 entry),
// encrypted in chunks when the header names a password scheme.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/migrations.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"
#include "transfer/file_io.hpp"
#include "transfer/staging.hpp"

namespace corvane::transfer {

inline constexpr std::string_view kContainerMagic{"CORVANE\x1a", 8};
inline constexpr std::uint32_t kHeaderMaxBytes = 65536;
inline constexpr std::uint32_t kContainerFormat = 1;
// Bundles of a newer database schema than this build's are refused.
inline constexpr std::uint32_t kContainerSchemaMax = db::kSchemaVersion;
inline constexpr std::uint64_t kManifestMaxBytes = 2147483648ull;
inline constexpr std::string_view kManifestEntry = "data.json";
inline constexpr std::string_view kEndEntry = "#end";

// The reader hands the manifest and then each file entry to an entry sink;
// the sink object carries whatever context it needs.
using ContainerVisitor = EntrySink;

class ContainerWriter {
 public:
  ContainerWriter();
  ~ContainerWriter();
  ContainerWriter(ContainerWriter&&) noexcept;
  ContainerWriter& operator=(ContainerWriter&&) noexcept;
  struct State;
  std::unique_ptr<State> state;
};

Result<ContainerWriter> container_create(const std::filesystem::path& path, const Header& header,
                                         std::optional<std::string_view> password);
Status container_write_bytes(ContainerWriter& w, const void* data, std::size_t n);
Status container_write_entry(ContainerWriter& w, std::string_view name, std::string_view data);
Status container_write_entry_from_file(ContainerWriter& w, std::string_view name,
                                       const std::filesystem::path& source, std::string_view display_name);
// Writes the end entry, the gzip trailer and the last cipher chunk, then
// forces the file to disk.
Status container_finish(ContainerWriter& w);

struct HeaderRead {
  Header header;
  std::string raw;  // the header's bytes as stored
};
// Reads and checks magic, header length and header from the start of a file.
Result<HeaderRead> container_read_header(const ByteSource& stream);
// Opens the file and reads its header only (through the 8 KiB reader).
Result<HeaderRead> container_read_file_header(const std::filesystem::path& path);
// Reads the whole bundle through `visitor` and verifies its checksum.
Result<Header> container_open(const std::filesystem::path& path, std::optional<std::string_view> password,
                              ContainerVisitor& visitor);

// The manifest length the reader takes into memory at most: the format's
// 2 GiB, and further no more than 512 MiB or half the memory available.
std::uint64_t container_manifest_cap();

AppError container_read_error(const StreamFailure& fail);
AppError container_io_error(std::string_view system_text);
AppError container_newer_version_error(std::optional<std::string_view> version);
AppError container_header_damaged();
AppError container_truncated_error();
bool container_entry_name_valid(std::string_view name);

namespace texts {
extern const i18n::Text kNoPassword;
extern const i18n::Text kSourceUnreadable;
extern const i18n::Text kSourceChanged;
extern const i18n::Text kWriteFailure;
extern const i18n::Text kOpenFailure;
extern const i18n::Text kReadFailure;
extern const i18n::Text kTooShort;
extern const i18n::Text kWrongMagic;
extern const i18n::Text kIncomplete;
extern const i18n::Text kNewerVersion;
extern const i18n::Text kPasswordNeeded;
extern const i18n::Text kWrongPassword;
extern const i18n::Text kModified;
extern const i18n::Text kNotDecompressible;
extern const i18n::Text kUnexpectedEntry;
extern const i18n::Text kDuplicateData;
extern const i18n::Text kDataMissing;
extern const i18n::Text kChecksumMissing;
extern const i18n::Text kChecksumMismatch;
extern const i18n::Text kNoData;
extern const i18n::Text kDataAfterEnd;
}  // namespace texts

}  // namespace corvane::transfer
