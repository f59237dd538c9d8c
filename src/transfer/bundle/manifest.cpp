#include "transfer/bundle/manifest.hpp"

#include <cmath>
#include <limits>

#include "util/base64.hpp"

namespace corvane::transfer {

namespace texts {
CORVANE_TEXT(kUnexpectedValue, "transfer.manifest.unexpected_value", "Fișierul conține o valoare neașteptată.",
             "The file contains an unexpected value.", "Il file contiene un valore inatteso.",
             "El archivo contiene un valor inesperado.");
CORVANE_TEXT(kDamagedBinary, "transfer.manifest.damaged_binary", "Fișierul conține date binare deteriorate.",
             "The file contains damaged binary data.", "Il file contiene dati binari danneggiati.",
             "El archivo contiene datos binarios dañados.");
}  // namespace texts

namespace {
// The tables map holds arrays of objects only.
Status tables_read(const json::Value& v, BundleTables& out) {
  out.clear();
  if (!v.is_object()) return json::read_error("invalid type: expected a map of tables");
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it->is_array()) return json::read_error("invalid type: expected an array of rows");
    auto& rows = out[it.key()];
    rows.reserve(it->size());
    for (const auto& row : *it) {
      if (!row.is_object()) return json::read_error("invalid type: expected a row object");
      rows.push_back(row);
    }
  }
  return {};
}
}  // namespace

CORVANE_JSON_FIELDS(Bundle, "Bundle",
                    json::field<&Bundle::schema>("schema"),
                    json::field<&Bundle::app_version>("app_version"),
                    json::field<&Bundle::created_at>("created_at"),
                    json::field<&Bundle::source_os>("source_os", json::Default),
                    json::field<&Bundle::tables, &tables_read>("tables"),
                    json::field<&Bundle::settings>("settings"),
                    json::field<&Bundle::secrets>("secrets", json::Default),
                    json::field<&Bundle::secret_accounts>("secret_accounts", json::Default),
                    json::field<&Bundle::local_models>("local_models", json::Default),
                    json::field<&Bundle::chatgpt_connected>("chatgpt_connected", json::Default),
                    json::field<&Bundle::with_calls>("with_calls", json::Default),
                    json::field<&Bundle::with_recordings>("with_recordings", json::Default))
CORVANE_JSON_REGISTER(Bundle);

Result<Bundle> bundle_manifest_read(std::string_view text) {
  // One object: the record reader would also take the positional array form.
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || text[i] != '{') return json::read_error("expected a JSON object");
  return json::read_text<Bundle>(text);
}

void bundle_manifest_write(std::string& out, const Bundle& b) { json::append_text(out, b); }

Result<db::SqlValue> json_to_sql_value(const json::Value& v) {
  auto unexpected = [] { return app_error_with_message(codes::corrupt_file, i18n::tr(texts::kUnexpectedValue)); };
  switch (v.type()) {
    case json::Value::value_t::null:
      return db::SqlValue{db::SqlNull{}};
    case json::Value::value_t::boolean:
      return db::SqlValue{std::int64_t{v.get<bool>() ? 1 : 0}};
    case json::Value::value_t::number_integer:
      return db::SqlValue{v.get<std::int64_t>()};
    case json::Value::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return db::SqlValue{static_cast<std::int64_t>(u)};
      }
      return db::SqlValue{static_cast<double>(u)};
    }
    case json::Value::value_t::number_float:
      return db::SqlValue{v.get<double>()};
    case json::Value::value_t::string:
      return db::SqlValue{v.get<std::string>()};
    case json::Value::value_t::object: {
      auto it = v.find("$blob");
      if (it == v.end() || !it->is_string()) return unexpected();
      auto bytes = util::base64_decode(it->get_ref<const std::string&>());
      if (!bytes) return app_error_with_message(codes::corrupt_file, i18n::tr(texts::kDamagedBinary));
      return db::SqlValue{db::SqlBlob(bytes->begin(), bytes->end())};
    }
    default:
      return unexpected();
  }
}

}  // namespace corvane::transfer
