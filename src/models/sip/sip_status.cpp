/*
 * Maps the SIP status, account summary and provisioning report records to and from JSON. The
 * records nest: a registration status sits inside both the status event and the account summary,
 * and the summary sits inside the Twilio status, so a change to an inner field list shows up in
 * every outer record. Values are carried as they are set, with no cross-checks between members.
 */
#include "models/sip/sip_status.hpp"

namespace corvane::sip {

// The last three entries are marked OmitIfNone, so their keys appear only when they hold a value.
// `error`, `status_code`, `expires_s` and `public_addr` are optional too but lack the mark, so
// readers should expect those keys even when there is nothing to report.
CORVANE_JSON_FIELDS(SipRegStatus, "SipRegStatus",
                    json::field<&SipRegStatus::state>("state"),
                    json::field<&SipRegStatus::error>("error"),
                    json::field<&SipRegStatus::status_code>("status_code"),
                    json::field<&SipRegStatus::expires_s>("expires_s"),
                    json::field<&SipRegStatus::public_addr>("public_addr"),
                    json::field<&SipRegStatus::since>("since"),
                    json::field<&SipRegStatus::active_calls>("active_calls"),
                    json::field<&SipRegStatus::other_devices>("other_devices"),
                    json::field<&SipRegStatus::error_phrase>("error_phrase", json::OmitIfNone),
                    json::field<&SipRegStatus::warning>("warning", json::OmitIfNone),
                    json::field<&SipRegStatus::warning_phrase>("warning_phrase", json::OmitIfNone))
CORVANE_JSON_REGISTER(SipRegStatus);

// The event carries the whole status rather than just what changed, so a receiver can replace what
// it holds for `account_id`.
CORVANE_JSON_FIELDS(SipStatusEvent, "SipStatusEvent",
                    json::field<&SipStatusEvent::account_id>("account_id"),
                    json::field<&SipStatusEvent::status>("status"))
CORVANE_JSON_REGISTER(SipStatusEvent);

// `password_masked` has a different key from the `password` of SipAccountInput, so a summary
// cannot be sent back unchanged as an input.
CORVANE_JSON_FIELDS(SipAccountSummary, "SipAccountSummary",
                    json::field<&SipAccountSummary::id>("id"),
                    json::field<&SipAccountSummary::kind>("kind"),
                    json::field<&SipAccountSummary::label>("label"),
                    json::field<&SipAccountSummary::enabled>("enabled"),
                    json::field<&SipAccountSummary::config>("config"),
                    json::field<&SipAccountSummary::password_masked>("password_masked"),
                    json::field<&SipAccountSummary::status>("status"),
                    json::field<&SipAccountSummary::number_count>("number_count"),
                    json::field<&SipAccountSummary::created_at>("created_at"),
                    json::field<&SipAccountSummary::updated_at>("updated_at"))
CORVANE_JSON_REGISTER(SipAccountSummary);

// `detail` may be null, but it has no Default mark, so the array form still needs all four
// elements.
CORVANE_JSON_FIELDS(ProvisionStep, "ProvisionStep",
                    json::field<&ProvisionStep::key>("key"),
                    json::field<&ProvisionStep::label>("label"),
                    json::field<&ProvisionStep::ok>("ok"),
                    json::field<&ProvisionStep::detail>("detail"))
CORVANE_JSON_REGISTER(ProvisionStep);

// The report's `ok` is stored apart from the `ok` of each step; nothing here computes it from
// them, so whoever fills the report must set both.
CORVANE_JSON_FIELDS(ProvisionReport, "ProvisionReport",
                    json::field<&ProvisionReport::ok>("ok"),
                    json::field<&ProvisionReport::steps>("steps"))
CORVANE_JSON_REGISTER(ProvisionReport);

// `ready` and `function_outdated` are plain stored flags, not worked out from `account` while
// writing, so they must be set before the record is sent.
CORVANE_JSON_FIELDS(TwilioSipStatus, "TwilioSipStatus",
                    json::field<&TwilioSipStatus::account>("account"),
                    json::field<&TwilioSipStatus::ready>("ready"),
                    json::field<&TwilioSipStatus::function_url>("function_url"),
                    json::field<&TwilioSipStatus::last_report>("last_report"),
                    json::field<&TwilioSipStatus::function_outdated>("function_outdated"))
CORVANE_JSON_REGISTER(TwilioSipStatus);

}  // namespace corvane::sip
