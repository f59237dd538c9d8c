/*
 * Checks the ids that later serve as file names, stopping at the first row whose id is missing,
 * not a string or not of the allowed form.
 */
#include "transfer/bundle/ids.hpp"

#include "json/value.hpp"
#include "transfer/staging.hpp"

namespace corvane::transfer {

namespace {

bool names_a_file(std::string_view table) {
  return table == "documents" || table == "doc_versions" || table == "calls";
}

bool id_ok(const BundleRow& row) {
  const auto* id = row.is_object() ? json::string_member(row, "id") : nullptr;
  return id && file_name_id_form(*id);
}

}  // namespace

bool file_name_id_form(std::string_view id) {
  if (id.empty() || id.size() > 64 || id == "." || id == "..") return false;
  for (char c : id) {
    // Without the cast, a platform with signed char would see UTF-8 bytes from 0x80 up as negative
    // and refuse them as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

Status bundle_rows_check(const Bundle& bundle) {
  for (const auto& [table, rows] : bundle.tables) {
    if (!names_a_file(table)) continue;
    for (const auto& row : rows) {
      if (!id_ok(row)) return staging_corrupt_manifest();
    }
  }
  return {};
}

}  // namespace corvane::transfer
