/*
 * Ties the after-call records to their JSON keys and reads stored run columns back into values.
 * The records nest: run detail and progress both hold a history item, detail also holds tools,
 * rounds and steps, and query and page share the cursor, so a change to one mapping shows in the
 * JSON of its holders too. The column readers at the end use the same JSON reading and drop its
 * error, so a caller cannot tell a damaged column from a NULL one.
 */
#include "models/after_call/after_call_records.hpp"

namespace corvane::after_call {

// Optional members have no default in the array form: an array must give
// every member, null for the absent ones.
CORVANE_JSON_FIELDS(AfterCallHistoryItem, "AfterCallHistoryItem",
                    json::field<&AfterCallHistoryItem::call_id>("call_id"),
                    json::field<&AfterCallHistoryItem::run>("run"),
                    json::field<&AfterCallHistoryItem::status>("status"),
                    json::field<&AfterCallHistoryItem::skip_reason>("skip_reason"),
                    json::field<&AfterCallHistoryItem::dry>("dry"),
                    json::field<&AfterCallHistoryItem::created_at>("created_at"),
                    json::field<&AfterCallHistoryItem::duration_ms>("duration_ms"),
                    json::field<&AfterCallHistoryItem::provider>("provider"),
                    json::field<&AfterCallHistoryItem::model>("model"),
                    json::field<&AfterCallHistoryItem::cost_usd>("cost_usd"),
                    json::field<&AfterCallHistoryItem::caller>("caller"),
                    json::field<&AfterCallHistoryItem::call_source>("call_source"),
                    json::field<&AfterCallHistoryItem::call_started_at>("call_started_at"),
                    json::field<&AfterCallHistoryItem::call_duration_ms>("call_duration_ms"),
                    json::field<&AfterCallHistoryItem::outcome>("outcome"),
                    json::field<&AfterCallHistoryItem::tools_called>("tools_called"),
                    json::field<&AfterCallHistoryItem::failed>("failed"),
                    json::field<&AfterCallHistoryItem::warnings>("warnings"))
CORVANE_JSON_REGISTER(AfterCallHistoryItem);

// The two tool column readers below parse stored text through this mapping, so a key changed here
// also changes which saved runs can still be read. `parameters` is a string member, so the schema
// travels as quoted JSON text and needs a second parse.
CORVANE_JSON_FIELDS(AfterCallToolInfo, "AfterCallToolInfo",
                    json::field<&AfterCallToolInfo::server_name>("server_name"),
                    json::field<&AfterCallToolInfo::tool>("tool"),
                    json::field<&AfterCallToolInfo::description>("description"),
                    json::field<&AfterCallToolInfo::parameters>("parameters"))
CORVANE_JSON_REGISTER(AfterCallToolInfo);

CORVANE_JSON_FIELDS(AfterCallRound, "AfterCallRound",
                    json::field<&AfterCallRound::idx>("idx"),
                    json::field<&AfterCallRound::started_at>("started_at"),
                    json::field<&AfterCallRound::finished_at>("finished_at"),
                    json::field<&AfterCallRound::text>("text"),
                    json::field<&AfterCallRound::reasoning>("reasoning"),
                    json::field<&AfterCallRound::reasoning_hidden>("reasoning_hidden"),
                    json::field<&AfterCallRound::input_tokens>("input_tokens"),
                    json::field<&AfterCallRound::output_tokens>("output_tokens"),
                    json::field<&AfterCallRound::error>("error"))
CORVANE_JSON_REGISTER(AfterCallRound);

// `args` goes out as a string holding JSON, not as a nested object. `round` may be null, so a
// reader cannot count on a step naming its round.
CORVANE_JSON_FIELDS(AfterCallStep, "AfterCallStep",
                    json::field<&AfterCallStep::idx>("idx"),
                    json::field<&AfterCallStep::server_name>("server_name"),
                    json::field<&AfterCallStep::tool>("tool"),
                    json::field<&AfterCallStep::args>("args"),
                    json::field<&AfterCallStep::status>("status"),
                    json::field<&AfterCallStep::result>("result"),
                    json::field<&AfterCallStep::started_at>("started_at"),
                    json::field<&AfterCallStep::finished_at>("finished_at"),
                    json::field<&AfterCallStep::round>("round"))
CORVANE_JSON_REGISTER(AfterCallStep);

CORVANE_JSON_FIELDS(AfterCallRunDetail, "AfterCallRunDetail",
                    json::field<&AfterCallRunDetail::item>("item"),
                    json::field<&AfterCallRunDetail::probe>("probe"),
                    json::field<&AfterCallRunDetail::answer>("answer"),
                    json::field<&AfterCallRunDetail::error>("error"),
                    json::field<&AfterCallRunDetail::instructions>("instructions"),
                    json::field<&AfterCallRunDetail::tools>("tools"),
                    json::field<&AfterCallRunDetail::prompt_system>("prompt_system"),
                    json::field<&AfterCallRunDetail::prompt_user>("prompt_user"),
                    json::field<&AfterCallRunDetail::rounds>("rounds"),
                    json::field<&AfterCallRunDetail::steps>("steps"),
                    json::field<&AfterCallRunDetail::limit_hit>("limit_hit"),
                    json::field<&AfterCallRunDetail::input_tokens>("input_tokens"),
                    json::field<&AfterCallRunDetail::output_tokens>("output_tokens"),
                    json::field<&AfterCallRunDetail::started_at>("started_at"),
                    json::field<&AfterCallRunDetail::finished_at>("finished_at"))
CORVANE_JSON_REGISTER(AfterCallRunDetail);

// The call id and run number tell apart runs that share a `created_at`; the time alone would not
// mark one place in the list.
CORVANE_JSON_FIELDS(AfterCallCursor, "AfterCallCursor",
                    json::field<&AfterCallCursor::created_at>("created_at"),
                    json::field<&AfterCallCursor::call_id>("call_id"),
                    json::field<&AfterCallCursor::run>("run"))
CORVANE_JSON_REGISTER(AfterCallCursor);

// `limit` is carried as given, 0 included; nothing is clamped while reading, so the clamp is left
// to the code that uses the query.
CORVANE_JSON_FIELDS(AfterCallHistoryQuery, "AfterCallHistoryQuery",
                    json::field<&AfterCallHistoryQuery::agent_id>("agent_id"),
                    json::field<&AfterCallHistoryQuery::filter>("filter"),
                    json::field<&AfterCallHistoryQuery::search>("search"),
                    json::field<&AfterCallHistoryQuery::after>("after"),
                    json::field<&AfterCallHistoryQuery::limit>("limit"))
CORVANE_JSON_REGISTER(AfterCallHistoryQuery);

// `last_failed` is a plain flag that starts as false, so with `last_status` null it says nothing
// about a run having succeeded.
CORVANE_JSON_FIELDS(AfterCallSummary, "AfterCallSummary",
                    json::field<&AfterCallSummary::total>("total"),
                    json::field<&AfterCallSummary::last_at>("last_at"),
                    json::field<&AfterCallSummary::last_status>("last_status"),
                    json::field<&AfterCallSummary::last_failed>("last_failed"))
CORVANE_JSON_REGISTER(AfterCallSummary);

CORVANE_JSON_FIELDS(AfterCallHistoryPage, "AfterCallHistoryPage",
                    json::field<&AfterCallHistoryPage::items>("items"),
                    json::field<&AfterCallHistoryPage::next>("next"),
                    json::field<&AfterCallHistoryPage::total>("total"))
CORVANE_JSON_REGISTER(AfterCallHistoryPage);

// Carries the whole history item, so a listener gets the same fields as a history line; `agent_id`
// can be null.
CORVANE_JSON_FIELDS(AfterCallProgress, "AfterCallProgress",
                    json::field<&AfterCallProgress::agent_id>("agent_id"),
                    json::field<&AfterCallProgress::item>("item"))
CORVANE_JSON_REGISTER(AfterCallProgress);

std::vector<std::string> after_call_warnings_from_column(const std::optional<std::string>& text) {
  // Must come before `*text`, since dereferencing an empty optional is undefined.
  if (!text) return {};
  auto list = json::read_text<std::vector<std::string>>(*text);
  // All or nothing: a cut-off text such as ["a" gives an empty list, not the one entry before the
  // cut. The empty vector is spelled out because a conditional expression cannot take a bare {}.
  return list ? std::move(list).value() : std::vector<std::string>{};
}

std::vector<AfterCallToolInfo> after_call_tools_from_column(const std::optional<std::string>& text) {
  if (!text) return {};
  auto list = json::read_text<std::vector<AfterCallToolInfo>>(*text);
  return list ? std::move(list).value() : std::vector<AfterCallToolInfo>{};
}

// Unlike the full tool reader above, this keeps "no usable record" apart from "no tools offered":
// NULL gives nullopt, while [] gives a present but empty list. Server names are dropped and
// repeats kept, so two servers offering the same tool yield its name twice.
std::optional<std::vector<std::string>> after_call_tool_names_from_column(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Reads whole tool records although only the names are wanted, so an entry that fails to read in
  // another field loses the entire list.
  auto list = json::read_text<std::vector<AfterCallToolInfo>>(*text);
  if (!list) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(list->size());
  // Moving the names out is fine because `list` is local and not read again afterwards.
  for (auto& t : *list) names.push_back(std::move(t.tool));
  return names;
}

}  // namespace corvane::after_call
