#include "models/numbers/number_record.hpp"

namespace corvane::numbers {

CORVANE_JSON_FIELDS(NumberRecord, "NumberRecord",
                    json::field<&NumberRecord::id>("id"),
                    json::field<&NumberRecord::provider>("provider"),
                    json::field<&NumberRecord::sid>("sid"),
                    json::field<&NumberRecord::e164>("e164"),
                    json::field<&NumberRecord::label>("label"),
                    json::field<&NumberRecord::agent_id>("agent_id"),
                    json::field<&NumberRecord::schedule>("schedule"),
                    json::field<&NumberRecord::fallback_number>("fallback_number"),
                    json::field<&NumberRecord::status>("status"),
                    json::field<&NumberRecord::created_at>("created_at"),
                    json::field<&NumberRecord::updated_at>("updated_at"),
                    json::field<&NumberRecord::route>("route"),
                    json::field<&NumberRecord::sip_account_id>("sip_account_id"),
                    json::field<&NumberRecord::forward_rules>("forward_rules"),
                    json::field<&NumberRecord::last_forwarded_from>("last_forwarded_from"),
                    json::field<&NumberRecord::last_forwarded_at>("last_forwarded_at"))
CORVANE_JSON_REGISTER(NumberRecord);

// Nothing is required; the array form may stop after any member.
CORVANE_JSON_FIELDS(NumberPatch, "NumberPatch",
                    json::field<&NumberPatch::label>("label", json::Default),
                    json::field<&NumberPatch::agent_id>("agent_id", json::Default),
                    json::field<&NumberPatch::schedule>("schedule", json::Default),
                    json::field<&NumberPatch::fallback_number>("fallback_number", json::Default),
                    json::field<&NumberPatch::forward_rules>("forward_rules", json::Default))
CORVANE_JSON_REGISTER(NumberPatch);

std::string_view number_status_column(NumberStatus s) { return json::enum_text(s); }

Result<NumberStatus> number_status_from_column(std::string_view text) {
  return json::enum_parse<NumberStatus>(text);
}

}  // namespace corvane::numbers
