/*
 * Holds the JSON layouts of several list elements and the small lookups that commands share. The
 * functions take their input by value where they move strings and records out of it, and by const
 * reference where they copy a single match. The two carrier entries sit in the numbers namespace,
 * next to their types.
 */
#include "models/results/command_lists.hpp"

#include <algorithm>

namespace corvane {

CORVANE_JSON_FIELDS(CallerInfo, "CallerInfo",
    json::field<&CallerInfo::call_id>("call_id"),
    json::field<&CallerInfo::grouped>("grouped"),
    json::field<&CallerInfo::seq>("seq"),
    json::field<&CallerInfo::total>("total"),
    json::field<&CallerInfo::previous_at>("previous_at"))
CORVANE_JSON_REGISTER(CallerInfo);

CORVANE_JSON_FIELDS(AgentTemplate, "AgentTemplate",
    json::field<&AgentTemplate::id>("id"),
    json::field<&AgentTemplate::name>("name"),
    json::field<&AgentTemplate::description>("description"))
CORVANE_JSON_REGISTER(AgentTemplate);

CallerInfo caller_info_from(CallerFacts f) {
  CallerInfo info;
  info.call_id = std::move(f.call_id);
  // Without a caller key the counts in the facts are ignored and the defaults stay: seq 1, total 1
  // and no previous call.
  info.grouped = f.has_caller_key;
  if (f.has_caller_key) {
    // not_after already includes the call itself, since a call ties with itself, so no 1 is added:
    // the second of five calls has not_after 2 and same_key 5, giving seq 2 of total 5.
    info.seq = f.not_after;
    info.total = f.same_key;
    info.previous_at = f.previous_at;
  }
  return info;
}

std::map<std::string, CallRecord> calls_by_id(std::vector<CallRecord> calls) {
  std::map<std::string, CallRecord> out;
  for (auto& c : calls) {
    // The key must be a copy. Moving c.id into the key would leave the stored record with an empty
    // id.
    std::string id = c.id;
    out.insert_or_assign(std::move(id), std::move(c));
  }
  return out;
}

std::map<std::string, std::pair<std::string, AgentStatus>> agents_by_id(std::vector<AgentRecord> agents) {
  std::map<std::string, std::pair<std::string, AgentStatus>> out;
  // Here the id can be moved, as the stored pair does not contain it. With duplicate ids the later
  // agent replaces the earlier one.
  for (auto& a : agents) out.insert_or_assign(std::move(a.id), std::pair{std::move(a.input.name), a.input.status});
  return out;
}

std::optional<local_models::ReleaseAsset> release_asset_find(const std::vector<local_models::ReleaseAsset>& assets,
                                                             std::string_view file_name) {
  const auto it = std::find_if(assets.begin(), assets.end(),
                               [&](const local_models::ReleaseAsset& a) { return a.name == file_name; });
  if (it == assets.end()) return std::nullopt;
  // Returns a copy, so the answer stays valid after the list is gone.
  return *it;
}

}  // namespace corvane

namespace corvane::numbers {

CORVANE_JSON_FIELDS(TwilioListEntry, "TwilioNumberItem",
    json::field<&TwilioListEntry::sid>("sid"),
    json::field<&TwilioListEntry::e164>("e164"),
    json::field<&TwilioListEntry::friendly_name>("friendly_name"),
    json::field<&TwilioListEntry::voice_url>("voice_url"),
    json::field<&TwilioListEntry::imported>("imported"))
CORVANE_JSON_REGISTER(TwilioListEntry);

// phone_number is written as "e164", the same key as in the Twilio entry, while the identifier is
// "id" here and "sid" there.
CORVANE_JSON_FIELDS(TelnyxListEntry, "TelnyxNumberItem",
    json::field<&TelnyxListEntry::id>("id"),
    json::field<&TelnyxListEntry::phone_number>("e164"),
    json::field<&TelnyxListEntry::connection_name>("connection_name"),
    json::field<&TelnyxListEntry::imported>("imported"))
CORVANE_JSON_REGISTER(TelnyxListEntry);

}  // namespace corvane::numbers
