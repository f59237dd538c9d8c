#include "secrets/vault_records.hpp"

#include "json/escape.hpp"

namespace corvane {

std::string vault_file_to_text(const VaultFile& file) {
  std::string out = fmt::format("{{\"v\":{},\"secrets\":{{", file.v);
  bool first = true;
  for (const auto& [name, value] : file.secrets) {
    if (!first) out += ',';
    first = false;
    json::append_quoted(out, name);
    out += ':';
    json::append_quoted(out, value);
  }
  out += "}}";
  return out;
}

std::string vault_chunk_marker_to_text(const ChunkIndex& chunks) {
  std::string out = fmt::format("{{\"chunks\":{{\"n\":{},\"sha256\":", chunks.n);
  json::append_quoted(out, chunks.sha256);
  out += ",\"slot\":";
  json::append_quoted(out, chunks.slot);
  out += "},\"v\":1}";
  return out;
}

}  // namespace corvane
