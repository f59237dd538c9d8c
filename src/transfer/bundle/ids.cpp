#include "transfer/bundle/ids.hpp"

#include <filesystem>

#include "transfer/bundle/lookups.hpp"
#include "transfer/staging.hpp"

namespace corvane::transfer {

namespace {

bool hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An access rule's id: the agent's id, ":", the folder's or document's id.
bool access_id_form(std::string_view id) {
  const auto colon = id.find(':');
  return colon != std::string_view::npos && uuid_text_form(id.substr(0, colon)) &&
         uuid_text_form(id.substr(colon + 1));
}

using IdForm = bool (*)(std::string_view);

IdForm id_form_of(std::string_view table) {
  if (table == "calls") return call_id_form;
  if (table == "knowledge_access") return access_id_form;
  for (auto t : {"agents", "mcp_servers", "sip_accounts", "numbers", "knowledge_folders", "documents",
                 "doc_versions"}) {
    if (table == t) return uuid_text_form;
  }
  return nullptr;
}

bool id_ok(const BundleRow& row, IdForm form) {
  const auto* id = row.is_object() ? json::string_member(row, "id") : nullptr;
  return id && form(*id);
}

// Null, or "recordings/" and a plain file name, as the export writes it.
bool recording_ok(const BundleRow& row) {
  const auto* value = json::member(row, "recording_path");
  if (!value || value->is_null()) return true;
  return value->is_string() && recording_entry_path(std::filesystem::path("recordings"), value->get<std::string>());
}

}  // namespace

bool uuid_text_form(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_here = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_here ? id[i] != '-' : !hex_lower(id[i])) return false;
  }
  return true;
}

bool call_id_form(std::string_view id) {
  if (id.empty() || id.size() > 64 || id == "." || id == "..") return false;
  for (char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

Status bundle_rows_check(const Bundle& bundle) {
  for (const auto& [table, rows] : bundle.tables) {
    const IdForm form = id_form_of(table);
    if (!form) continue;
    for (const auto& row : rows) {
      if (!id_ok(row, form)) return staging_corrupt_manifest();
      if (table == "calls" && !recording_ok(row)) return staging_corrupt_manifest();
    }
  }
  return {};
}

}  // namespace corvane::transfer
