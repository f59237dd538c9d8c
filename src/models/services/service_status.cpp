/*
 * Gives the service status records their JSON form and prepares Twilio account data for display.
 * `twilio_sid_mask` shortens one account SID; `twilio_account_sids_masked` finds SIDs inside free
 * text and shortens each with it. `twilio_status_build` puts together the account's status from
 * the stored SID, the outcome of a fetch and the stored name. The functions keep no state between
 * calls.
 */
#include "models/services/service_status.hpp"

#include <algorithm>
#include <cctype>

#include "models/alerts/mask.hpp"

namespace corvane::services {

CORVANE_JSON_REGISTER(TunnelPhase);
CORVANE_JSON_REGISTER(AvailabilityLevel);
CORVANE_JSON_REGISTER(AvailabilityAction);
CORVANE_JSON_REGISTER(NumberReadiness);
CORVANE_JSON_REGISTER(PublicUrlSource);

// Written only (command results and event payloads); every key every time
// but the error's phrase, which only an error has.
CORVANE_JSON_FIELDS(ServerStatus, "ServerStatus",
                    json::field<&ServerStatus::running>("running"),
                    json::field<&ServerStatus::port>("port"),
                    json::field<&ServerStatus::local_url>("local_url"),
                    json::field<&ServerStatus::error>("error"),
                    json::field<&ServerStatus::error_phrase>("error_phrase", json::OmitIfNone))
CORVANE_JSON_REGISTER(ServerStatus);

// As with ServerStatus, the `error_phrase` key is left out when there is none, while the other
// keys have no such option.
CORVANE_JSON_FIELDS(TunnelState, "TunnelState",
                    json::field<&TunnelState::state>("state"),
                    json::field<&TunnelState::url>("url"),
                    json::field<&TunnelState::download_progress>("download_progress"),
                    json::field<&TunnelState::error>("error"),
                    json::field<&TunnelState::error_phrase>("error_phrase", json::OmitIfNone))
CORVANE_JSON_REGISTER(TunnelState);

CORVANE_JSON_FIELDS(NumberAvailability, "NumberAvailability",
                    json::field<&NumberAvailability::number_id>("number_id"),
                    json::field<&NumberAvailability::e164>("e164"),
                    json::field<&NumberAvailability::label>("label"),
                    json::field<&NumberAvailability::agent_id>("agent_id"),
                    json::field<&NumberAvailability::agent_name>("agent_name"),
                    json::field<&NumberAvailability::path>("path"),
                    json::field<&NumberAvailability::path_label>("path_label"),
                    json::field<&NumberAvailability::state>("state"),
                    json::field<&NumberAvailability::reason>("reason"),
                    json::field<&NumberAvailability::action>("action"))
CORVANE_JSON_REGISTER(NumberAvailability);

CORVANE_JSON_FIELDS(Availability, "Availability",
                    json::field<&Availability::level>("level"),
                    json::field<&Availability::reason>("reason"),
                    json::field<&Availability::action>("action"),
                    json::field<&Availability::intentional>("intentional"),
                    json::field<&Availability::active_calls>("active_calls"),
                    json::field<&Availability::numbers>("numbers"),
                    json::field<&Availability::checked_at>("checked_at"),
                    json::field<&Availability::takes_calls>("takes_calls"),
                    json::field<&Availability::other_devices>("other_devices"))
CORVANE_JSON_REGISTER(Availability);

CORVANE_JSON_FIELDS(TwilioStatus, "TwilioStatus",
                    json::field<&TwilioStatus::connected>("connected"),
                    json::field<&TwilioStatus::account_sid_masked>("account_sid_masked"),
                    json::field<&TwilioStatus::friendly_name>("friendly_name"),
                    json::field<&TwilioStatus::error>("error"),
                    json::field<&TwilioStatus::rejected>("rejected"))
CORVANE_JSON_REGISTER(TwilioStatus);

CORVANE_JSON_FIELDS(NumberSyncResult, "NumberSyncResult",
                    json::field<&NumberSyncResult::number_id>("number_id"),
                    json::field<&NumberSyncResult::e164>("e164"),
                    json::field<&NumberSyncResult::ok>("ok"),
                    json::field<&NumberSyncResult::error>("error"))
CORVANE_JSON_REGISTER(NumberSyncResult);

CORVANE_JSON_FIELDS(PublicUrlStatus, "PublicUrlStatus",
                    json::field<&PublicUrlStatus::url>("url"),
                    json::field<&PublicUrlStatus::source>("source"),
                    json::field<&PublicUrlStatus::synced>("synced"))
CORVANE_JSON_REGISTER(PublicUrlStatus);

// When `mask_ends` gives no masked form, the SID is returned whole. A full 34-character SID keeps
// its first and last four characters.
std::string twilio_sid_mask(std::string_view sid) {
  return alerts::mask_ends(sid, 4).value_or(std::string(sid));
}

namespace {

// The cast is needed because `isalnum` is undefined for negative values, which the bytes of UTF-8
// text can be where `char` is signed.
bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// `copied` marks how far the input has already been written out. For "x ", a SID and " y", the
// match is at 2: "x " is appended, then the masked SID, `copied` becomes 36, and the tail adds "
// y".
std::string twilio_account_sids_masked(std::string_view text) {
  constexpr std::size_t kSidLength = 34;
  std::string out;
  std::size_t copied = 0;
  // The search moves on by one character, not by a whole SID, so a rejected "AC" cannot hide a
  // real one that starts soon after it.
  for (std::size_t at = text.find("AC"); at != std::string_view::npos; at = text.find("AC", at + 1)) {
    // "A" and "C" are also hexadecimal digits, so "AC" can turn up inside a SID that was just
    // masked; `copied` skips those. The second test keeps the reads below within the text.
    if (at < copied || at + kSidLength > text.size()) continue;
    // A letter, digit or underscore on either side means a longer word, which is left alone. A
    // slash does not count, so a SID inside a URL path is still found.
    if (at > 0 && word_char(text[at - 1])) continue;
    if (at + kSidLength < text.size() && word_char(text[at + kSidLength])) continue;
    const std::string_view sid = text.substr(at, kSidLength);
    // The two letters of the prefix are skipped, as they were already matched; the digits may be
    // in either case.
    if (!std::all_of(sid.begin() + 2, sid.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      continue;
    out.append(text.substr(copied, at - copied));
    out += twilio_sid_mask(sid);
    copied = at + kSidLength;
  }
  // Without a match `copied` is still 0 and the whole text is returned. When a SID ends the text,
  // this appends nothing.
  out.append(text.substr(copied));
  return out;
}

TwilioStatus twilio_status_build(const std::optional<std::string>& account_sid,
                                 const std::optional<Result<std::string>>& fetched,
                                 const std::optional<std::string>& stored_name) {
  TwilioStatus s;
  // With no stored account the defaults stand: not connected, no name, no error.
  if (!account_sid) return s;
  // Connected means that an account is stored, so it stays true even when the fetch below fails.
  s.connected = true;
  s.account_sid_masked = twilio_sid_mask(*account_sid);
  auto shown = [](const std::optional<std::string>& name) -> std::optional<std::string> {
    if (name && !name->empty()) return name;
    return std::nullopt;
  };
  // With no fetch made, both the name and the error stay none; `stored_name` is used only after a
  // failed fetch.
  if (fetched) {
    if (fetched->ok()) {
      s.friendly_name = shown(fetched->value());
    } else {
      s.friendly_name = shown(stored_name);
      s.error = fetched->error().message;
      // Other errors, such as a network failure, leave `rejected` false, so the interface can tell
      // a refused account from a passing problem.
      s.rejected = fetched->error().is(codes::unauthorized) || fetched->error().is(codes::no_credit);
    }
  }
  return s;
}

}  // namespace corvane::services
