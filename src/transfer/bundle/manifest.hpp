#pragma once
// The manifest of a bundle, the entry data.json: the carried table rows, the
// settings, the secrets when asked for, and facts about the exporting
// installation. Maps and rows are sorted maps, so the compact text lists
// every object's keys in ascending byte order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row_query.hpp"
#include "i18n/text.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "base/result.hpp"
#include "models/transfer/transfer_records.hpp"

namespace corvane::transfer {

// One database row: column name -> JSON value (an object value).
using BundleRow = json::Value;
using BundleTables = std::map<std::string, std::vector<BundleRow>>;

struct Bundle {
  std::uint32_t schema = 0;
  std::string app_version;
  std::int64_t created_at = 0;
  std::string source_os;
  BundleTables tables;
  std::map<std::string, std::string> settings;
  std::optional<std::map<std::string, std::string>> secrets;
  std::vector<std::string> secret_accounts;
  std::vector<ModelRef> local_models;
  bool chatgpt_connected = false;
  bool with_calls = false;
  bool with_recordings = false;
  friend bool operator==(const Bundle&, const Bundle&) = default;
};
CORVANE_JSON_RECORD(Bundle);

// Reads data.json: one JSON object; unknown members skipped, a member given
// twice or of the wrong type is a failure.
Result<Bundle> bundle_manifest_read(std::string_view text);
// The compact text, all twelve members, into one growing buffer.
void bundle_manifest_write(std::string& out, const Bundle& b);

// One row value back to a database value.
Result<db::SqlValue> json_to_sql_value(const json::Value& v);

namespace texts {
extern const i18n::Text kUnexpectedValue;
extern const i18n::Text kDamagedBinary;
}  // namespace texts

}  // namespace corvane::transfer
