#pragma once
// How SIP connections travel between the core and the interface: the
// registration status of a connection, the `sip:status` event payload, the
// summary the interface lists and edits, and the report of the carrier SIP
// connect, disconnect and update commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/phrase.hpp"
#include "json/record.hpp"
#include "models/enums.hpp"
#include "models/sip/sip_config.hpp"

namespace corvane::sip {

// The registration status of one connection. The default is what a
// connection without a running user agent and without a recorded start
// failure shows.
struct SipRegStatus {
  SipRegState state = SipRegState::disabled;
  std::optional<std::string> error;
  std::optional<std::uint16_t> status_code;
  std::optional<std::uint32_t> expires_s;
  std::optional<std::string> public_addr;
  std::int64_t since = 0;  // ms since the Unix epoch
  std::uint32_t active_calls = 0;
  std::uint32_t other_devices = 0;
  // `error` unworded; the snapshots word it again in the current language.
  std::optional<i18n::Phrase> error_phrase;
  // A note beside the state (e.g. a call refused from an unknown address),
  // and the same unworded.
  std::optional<std::string> warning;
  std::optional<i18n::Phrase> warning_phrase;
  friend bool operator==(const SipRegStatus&, const SipRegStatus&) = default;
};
CORVANE_JSON_RECORD(SipRegStatus);

// Payload of the interface event "sip:status".
struct SipStatusEvent {
  std::string account_id;
  SipRegStatus status;
  friend bool operator==(const SipStatusEvent&, const SipStatusEvent&) = default;
};
CORVANE_JSON_RECORD(SipStatusEvent);

// One SIP connection as the interface sees it; never carries the password,
// only its masked form.
struct SipAccountSummary {
  std::string id;
  SipAccountKind kind = SipAccountKind::generic;
  std::string label;
  bool enabled = false;
  SipConfig config;
  std::optional<std::string> password_masked;
  SipRegStatus status;
  std::uint32_t number_count = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const SipAccountSummary&, const SipAccountSummary&) = default;
};
CORVANE_JSON_RECORD(SipAccountSummary);

struct ProvisionStep {
  std::string key;
  std::string label;
  bool ok = false;
  std::optional<std::string> detail;
  friend bool operator==(const ProvisionStep&, const ProvisionStep&) = default;
};
CORVANE_JSON_RECORD(ProvisionStep);

// The steps of a carrier SIP connect, disconnect or update, in the order run.
struct ProvisionReport {
  bool ok = false;
  std::vector<ProvisionStep> steps;
  friend bool operator==(const ProvisionReport&, const ProvisionReport&) = default;
};
CORVANE_JSON_RECORD(ProvisionReport);

// The Twilio SIP connection as the Numbers & SIP page shows it.
struct TwilioSipStatus {
  std::optional<SipAccountSummary> account;
  bool ready = false;  // domain, registration mapping, function build and domain recorded
  std::optional<std::string> function_url;
  std::optional<ProvisionReport> last_report;
  bool function_outdated = false;
  friend bool operator==(const TwilioSipStatus&, const TwilioSipStatus&) = default;
};
CORVANE_JSON_RECORD(TwilioSipStatus);

}  // namespace corvane::sip
