#pragma once
// The small shared pieces export, the estimate and import use to talk about
// a bundle: the carried tables, row labels, vault key labels, the ChatGPT
// sign-in keys, and a few lookups over a bundle's rows or the database.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.hpp"
#include "i18n/text.hpp"
#include "base/result.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

// Parent tables before the tables whose keys point at them.
inline constexpr std::array<std::string_view, 9> BUNDLE_TABLES = {
    "agents", "mcp_servers", "sip_accounts", "numbers", "knowledge_folders",
    "documents", "chunks", "knowledge_access", "doc_versions"};
inline constexpr std::array<std::string_view, 6> BUNDLE_CALL_TABLES = {
    "calls", "call_turns", "after_call_tool_lists", "after_call_runs", "after_call_rounds", "after_call_steps"};

// A column that a bundle carries under another member and value than the
// table holds: a turn names its call by the call's key in the database (a
// handle of that file alone) and by the call's id in a bundle. `dump` reads
// the member's value in a row of the table; `load` gives the column's value
// from the member's, given the placeholder.
struct BundleColumn {
  std::string_view table;
  std::string_view column;
  std::string_view member;
  std::string_view dump;
  std::string_view load;
};
inline constexpr BundleColumn kTurnCallColumn{"call_turns", "call_key", "call_id",
                                              "(SELECT id FROM calls WHERE key = \"call_key\")",
                                              "(SELECT key FROM calls WHERE id = {})"};
// The column's bundle form, or null when it travels as the table holds it.
inline const BundleColumn* bundle_column_of(std::string_view table, std::string_view column) {
  return table == kTurnCallColumn.table && column == kTurnCallColumn.column ? &kTurnCallColumn : nullptr;
}

// The vault keys of the ChatGPT sign-in; they never travel in a bundle.
inline constexpr std::array<std::string_view, 3> CHATGPT_SECRET_KEYS = {
    "provider:chatgpt", "chatgpt:registration", "chatgpt:host_id"};

// The label that names a vault key to the user.
std::string secret_key_label(std::string_view key, const Bundle& bundle);
std::vector<std::string> chatgpt_secret_keys_drop(std::vector<std::string> keys);
// (agent name, model) of every stage configuration, primary or fallback,
// that names the provider.
std::vector<std::pair<std::string, std::string>> agents_using_provider(const BundleTables& tables,
                                                                        std::string_view provider_id);
// The stored file's extension of a document kind, none for kinds without one.
std::optional<std::string> document_file_extension(std::string_view kind);
Result<bool> table_exists(db::Connection& conn, std::string_view table);
// The setting's text parsed as JSON; null when missing or not whole JSON.
json::Value settings_value_json(const Bundle& bundle, std::string_view key);
json::Value row_config_json(const BundleRow& row);
std::string row_label(std::string_view table, const BundleRow& row);

// The label of the first row of the table whose `id` is the text `id`.
std::optional<std::string> bundle_row_label(const BundleTables& tables, std::string_view table, std::string_view id);
std::string sip_default_label();
// The catalogue's label of a provider id; an unknown id unchanged.
std::string provider_display_name(std::string_view id);
std::string row_id_text(const BundleRow& row);
// The recordings folder joined with what follows "recordings/", only when
// that rest is a plain file name (no separator, no leading dot).
std::optional<std::filesystem::path> recording_entry_path(const std::filesystem::path& recordings,
                                                          std::string_view entry);
json::Value path_json_value(const std::filesystem::path& path);
// A bundle value as compact JSON text.
std::string json_value_text(const json::Value& value);
std::optional<json::Value> json_text_value(std::string_view text);

namespace texts {
extern const i18n::Text kLabelTelnyxKey;
extern const i18n::Text kLabelZadarmaKey;
extern const i18n::Text kLabelTwilioToken;
extern const i18n::Text kLabelZadarmaSecret;
extern const i18n::Text kLabelAzureRegion;
extern const i18n::Text kLabelProviderKey;
extern const i18n::Text kLabelSipPassword;
extern const i18n::Text kLabelWebhook;
extern const i18n::Text kLabelToolHeader;
extern const i18n::Text kLabelMcpSecret;
extern const i18n::Text kLabelMcpServer;
}  // namespace texts

}  // namespace corvane::transfer
