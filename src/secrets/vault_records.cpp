/*
 * Maps the vault's records to and from JSON text. Reading goes through the field lists registered
 * here, and so does writing a whole vault. The chunk marker is instead assembled as a general
 * value, because its key order differs from the one VaultHead lists.
 */
#include "secrets/vault_records.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(VaultFile, "VaultFile",
                    json::field<&VaultFile::v>("v"),
                    json::field<&VaultFile::secrets>("secrets"));
CORVANE_JSON_REGISTER(VaultFile);

CORVANE_JSON_FIELDS(ChunkIndex, "ChunkIndex",
                    json::field<&ChunkIndex::slot>("slot"),
                    json::field<&ChunkIndex::n>("n"),
                    json::field<&ChunkIndex::sha256>("sha256"));
CORVANE_JSON_REGISTER(ChunkIndex);

CORVANE_JSON_FIELDS(VaultHead, "VaultHead",
                    json::field<&VaultHead::v>("v"),
                    json::field<&VaultHead::secrets>("secrets"),
                    json::field<&VaultHead::chunks>("chunks"));
CORVANE_JSON_REGISTER(VaultHead);

Result<VaultFile> vault_file_from_text(std::string_view text) { return json::read_text<VaultFile>(text); }
// Both forms of the head parse into the same record, so the caller has to look at which of secrets
// and chunks is set.
Result<VaultHead> vault_head_from_text(std::string_view text) { return json::read_text<VaultHead>(text); }
Result<ChunkIndex> chunk_index_from_text(std::string_view text) { return json::read_text<ChunkIndex>(text); }

std::string vault_file_to_text(const VaultFile& file) { return json::to_text(file); }

std::string vault_chunk_marker_to_text(const ChunkIndex& chunks) {
  // A general value keeps its keys in byte order: chunks before v, and n,
  // sha256, slot inside chunks.
  json::Value head = json::Value::object();
  head["chunks"] = json::to_value(chunks);
  // The same number VaultHead::v defaults to; the marker bypasses that record, so a change there
  // must be repeated here.
  head["v"] = 1u;
  return json::dump(head);
}

}  // namespace corvane
