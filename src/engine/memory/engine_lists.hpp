#pragma once
// Small list helpers other modules call: the running total of the retention
// purges, the message of a web page without text, the summary lines of
// earlier after-call steps, SQL name lists, form pairs, JSON-schema union
// pruning and a voice's phoneme tokens.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/calls_delete.hpp"
#include "i18n/text.hpp"
#include "json/value.hpp"
#include "models/after_call/after_call_records.hpp"

namespace corvane::engine {

extern const i18n::Text kPageNoText;

// Appends the part's ids and recording paths after the total's and adds its
// count of calls left alone.
void purge_result_merge(db::DeletedCalls& total, db::DeletedCalls part);

// A fetched web page that yields no text, in the interface language.
std::string page_no_text_message();

// "- server · tool cu args → outcome: result" per step, arguments and result
// cut to 400 characters with the interface language's note.
std::vector<std::string> tool_results_summary(const std::vector<after_call::AfterCallStep>& steps);

// "\"col\" = excluded.\"col\"" for every column that is not a key column.
std::vector<std::string> sql_upsert_assignments(const std::vector<std::string>& columns,
                                                const std::vector<std::string>& keys);
// Each name in double quotes.
std::vector<std::string> sql_quoted_names(const std::vector<std::string>& names);

// Form encoding of one text: ASCII letters, digits and "-._" stay, a space
// becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text);
// "name=value" with both sides form-encoded.
std::vector<std::string> form_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// The alternatives of a schema union without those whose "type" is "null".
std::vector<json::Value> schema_non_null_alternatives(const std::vector<json::Value>& alternatives);

// (symbol, first id) for one-character symbols with at least one id.
std::vector<std::pair<std::string, std::int64_t>> phoneme_token_pairs(
    const std::map<std::string, std::vector<std::int64_t>>& phonemes);

}  // namespace corvane::engine
