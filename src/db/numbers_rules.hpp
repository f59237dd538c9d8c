#pragma once
// Rules for telephone numbers typed by users or presented by carriers, and
// for the two number settings users edit: the opening schedule and the
// forwarding rules. Pure except that a forwarding rule's agent may be looked
// up in the agent store.
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "models/numbers/schedule.hpp"

namespace corvane::db {

namespace texts {
extern const i18n::Text kDialledNumberInvalid;
extern const i18n::Text kScheduleDay;
extern const i18n::Text kScheduleInterval;
extern const i18n::Text kScheduleEmpty;
extern const i18n::Text kForwardRuleNoFrom;
extern const i18n::Text kForwardRuleFromInvalid;
extern const i18n::Text kForwardRuleDuplicate;
extern const i18n::Text kForwardRuleNoAgent;
extern const i18n::Text kForwardRuleAgentSubject;
extern const i18n::Text kForwardUnknownAgentSubject;
}  // namespace texts

// Trimmed; spaces, no-break spaces, ( ) - . removed; a leading "00" becomes "+".
std::string number_normalize(std::string_view text);
// Only 0-9, "*" and "#" kept, leading zeros removed: the form two writings of
// one number share ("+40 721…", "0040721…" and "0721…" all give "40721…"
// or its national tail).
std::string number_digits_key(std::string_view text);
// Whether two texts name the same number: equal after number_normalize, or
// equal digit keys, or the shorter key (8 characters at least) ending the
// longer one (a national form against its international form).
bool numbers_match(std::string_view a, std::string_view b);
// "+" and 8 to 15 ASCII digits, the first not 0.
bool number_is_e164(std::string_view text);
// The country calling code of an already normalised "+digits" number of at
// least 5 characters: 1 or 7, one of the known two-digit codes, else three digits.
std::optional<std::string_view> number_country_code(std::string_view text);
// The international form of `text`, national numbers (trunk 0, or starting
// with the country code) taken in the country of `home`.
std::optional<std::string> number_to_e164(std::string_view text, std::string_view home);
// A presented caller number in a form to compare numbers by; none for hidden
// callers and numbers of two digits or fewer.
std::optional<std::string> number_presented_normalize(const std::optional<std::string>& text, std::string_view home);
// The number a call was forwarded from, as a carrier or PBX presents it, in
// international form (national numbers in the country of `own`, the number
// called); none for hidden callers ("anonymous", "private"… in any case),
// unreadable texts, or an `own` that is not international.
std::optional<std::string> forwarded_from_normalize(const std::optional<std::string>& raw, std::string_view own);
// A dialled number of a SIP connection: "*" (any number), or an optional "+"
// and 1 to 32 of digits, "*" and "#", after normalisation.
Result<std::string> number_dialled_validate(std::string_view text);
Status schedule_validate(const numbers::Schedule& schedule);
// Whether a forwarding rule may name `agent_id`: an agent the number's stored
// rules already name (it may have been deleted since), or one the agent
// store can read. Never fails.
bool forward_rule_agent_allowed(Connection& conn, const numbers::ForwardRules& stored, std::string_view agent_id);
// The rules with their `from` in international form (in the country of
// `home`) and agent ids trimmed; a blank unknown-number agent is dropped.
Result<numbers::ForwardRules> forward_rules_validate(Connection& conn, const numbers::ForwardRules& rules,
                                                     const numbers::ForwardRules& stored, std::string_view home);

}  // namespace corvane::db
