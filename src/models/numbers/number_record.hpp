#pragma once
// A telephone number as the number commands return it, and the partial
// update the interface sends to change one.
#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "models/enums.hpp"
#include "models/numbers/schedule.hpp"

namespace corvane::numbers {

struct NumberRecord {
  std::string id;
  NumberProvider provider = NumberProvider::twilio;
  std::string sid;
  std::string e164;
  std::string label;
  std::optional<std::string> agent_id;
  Schedule schedule;
  std::optional<std::string> fallback_number;
  NumberStatus status = NumberStatus::unassigned;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  NumberRoute route = NumberRoute::stream;
  std::optional<std::string> sip_account_id;
  ForwardRules forward_rules;
  std::optional<std::string> last_forwarded_from;
  std::optional<std::int64_t> last_forwarded_at;
  friend bool operator==(const NumberRecord&, const NumberRecord&) = default;
};
CORVANE_JSON_RECORD(NumberRecord);

// `agent_id` and `fallback_number` tell absent (unchanged), null (remove)
// and a value apart; for the other three null means unchanged.
struct NumberPatch {
  std::optional<std::string> label;
  json::Patch<std::string> agent_id;
  std::optional<Schedule> schedule;
  json::Patch<std::string> fallback_number;
  std::optional<ForwardRules> forward_rules;
  friend bool operator==(const NumberPatch&, const NumberPatch&) = default;
};
CORVANE_JSON_RECORD(NumberPatch);

// The `status` column: the status's word, and back (other text fails).
std::string_view number_status_column(NumberStatus s);
Result<NumberStatus> number_status_from_column(std::string_view text);

}  // namespace corvane::numbers
