#pragma once
// List answers of the commands: the element records that belong to no
// other module (caller facts of a call, agent templates, language status,
// the carrier number entries), and the small list operations that the
// commands and services share. Every operation keeps its input order.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "base/result.hpp"
#include "models/agent/agent_input.hpp"
#include "models/call/call_record.hpp"
#include "models/enums.hpp"
#include "models/local_models/server_records.hpp"
#include "models/numbers/carrier_lists.hpp"

namespace corvane {

// One element of `call_caller_info`.
struct CallerInfo {
  std::string call_id;
  bool grouped = false;          // the call has a caller key
  std::uint64_t seq = 1;         // place among the caller's calls, from 1
  std::uint64_t total = 1;       // the caller's stored calls
  std::optional<std::int64_t> previous_at;  // the caller's latest earlier call
  bool operator==(const CallerInfo&) const = default;
};
CORVANE_JSON_RECORD(CallerInfo);

// The facts that the caller query reads for one call.
struct CallerFacts {
  std::string call_id;
  bool has_caller_key = false;
  std::uint64_t same_key = 0;         // stored calls with the same key
  std::uint64_t not_after = 0;        // of those, started before it (ties: id not greater)
  std::optional<std::int64_t> previous_at;
};
// A call without a caller key counts as the only call of its caller.
CallerInfo caller_info_from(CallerFacts facts);

// One element of `agent_templates`.
struct AgentTemplate {
  AgentTemplateId id = AgentTemplateId::receptionist;
  std::string name;         // in the interface language
  std::string description;  // in the interface language
  bool operator==(const AgentTemplate&) const = default;
};
CORVANE_JSON_RECORD(AgentTemplate);

// The elements of `twilio_list_numbers` (`sid`, `e164`, `friendly_name`,
// `voice_url`, `imported`) and of `telnyx_list_numbers` (`id`, `e164`,
// `connection_name`, `imported`), as the carrier list helpers build them.
using TwilioNumberItem = numbers::TwilioListEntry;
using TelnyxNumberItem = numbers::TelnyxListEntry;

// ---- lookup tables

// Calls by id; a later call with the same id replaces an earlier one.
std::map<std::string, CallRecord> calls_by_id(std::vector<CallRecord> calls);

// Agents by id: the name and the status, nothing else.
std::map<std::string, std::pair<std::string, AgentStatus>> agents_by_id(std::vector<AgentRecord> agents);

// The ids of (call id, recording path) pairs. The set points into `calls`,
// which must outlive it.
template <class Path>
std::set<std::string_view> call_ids_of(const std::vector<std::pair<std::string, Path>>& calls) {
  std::set<std::string_view> ids;
  for (const auto& c : calls) ids.insert(c.first);
  return ids;
}

// ---- conversions that can fail: the first failure is the answer, and
// what was built so far is dropped.
template <class Out, class In, class Convert>
Result<std::vector<Out>> convert_all(std::vector<In> items, Convert convert) {
  std::vector<Out> out;
  out.reserve(items.size());
  for (auto& item : items) {
    Result<Out> one = convert(std::move(item));
    if (!one) return std::move(one).error();
    out.push_back(std::move(one).value());
  }
  return out;
}

// ---- reductions

// One text per element (a stored MCP server's `id` for the import, its
// `prefix` for the server test); the rest of each element is dropped.
template <class T, class Pick>
std::vector<std::string> texts_of(std::vector<T> items, Pick pick) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (auto& item : items) out.push_back(std::string(pick(item)));
  return out;
}

// The names of the exported secrets, ascending (the map's order).
template <class Secret>
std::vector<std::string> secret_account_names(const std::map<std::string, Secret>& secrets) {
  std::vector<std::string> out;
  out.reserve(secrets.size());
  for (const auto& [name, secret] : secrets) out.push_back(name);
  return out;
}

// The ids of the local model entries found on disk.
template <class Entry>
std::set<std::string, std::less<>> installed_model_ids(std::vector<Entry> entries) {
  std::set<std::string, std::less<>> ids;
  for (auto& e : entries) ids.insert(std::move(e.id));
  return ids;
}

// The first release asset named exactly `file_name` (case matters).
std::optional<local_models::ReleaseAsset> release_asset_find(const std::vector<local_models::ReleaseAsset>& assets,
                                                             std::string_view file_name);

}  // namespace corvane

namespace corvane::numbers {
CORVANE_JSON_RECORD(TwilioListEntry);
CORVANE_JSON_RECORD(TelnyxListEntry);
}  // namespace corvane::numbers
