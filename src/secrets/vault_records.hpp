#pragma once
// The JSON records of the vault's store entries:
//   VaultFile   the whole vault, {"v":1,"secrets":{...}}
//   VaultHead   the text of the head entry "vault": the whole vault, or a
//               pointer to its chunks
//   ChunkIndex  that pointer: slot "a" or "b", chunk count, SHA-256 of the
//               joined chunk texts
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "base/result.hpp"
#include "secrets/vault_index.hpp"

namespace corvane {

struct VaultFile {
  std::uint32_t v = 1;
  SecretMap secrets;
  friend bool operator==(const VaultFile&, const VaultFile&) = default;
};
CORVANE_JSON_RECORD(VaultFile);

struct ChunkIndex {
  std::string slot;
  std::uint64_t n = 0;
  std::string sha256;
  friend bool operator==(const ChunkIndex&, const ChunkIndex&) = default;
};
CORVANE_JSON_RECORD(ChunkIndex);

struct VaultHead {
  std::uint32_t v = 1;
  std::optional<SecretMap> secrets;
  std::optional<ChunkIndex> chunks;
  friend bool operator==(const VaultHead&, const VaultHead&) = default;
};
CORVANE_JSON_RECORD(VaultHead);

// Readers: the record, or the JSON error of the record layer.
Result<VaultFile> vault_file_from_text(std::string_view text);
Result<VaultHead> vault_head_from_text(std::string_view text);
Result<ChunkIndex> chunk_index_from_text(std::string_view text);

// Compact text, `v` then `secrets`.
std::string vault_file_to_text(const VaultFile& file);
// The head of a chunked vault: members in ascending name order,
// {"chunks":{"n":…,"sha256":"…","slot":"…"},"v":1}.
std::string vault_chunk_marker_to_text(const ChunkIndex& chunks);

}  // namespace corvane
