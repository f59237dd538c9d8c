#pragma once
// Whether the application can take calls: the local server, the public
// tunnel and the availability of the installation and of each number; the
// Twilio account and public-address results of the telephony pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/phrase.hpp"
#include "json/record.hpp"
#include "base/result.hpp"

namespace corvane::services {

struct ServerStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::string local_url;
  std::optional<std::string> error;
  // `error` unworded; readers word it again in the language of the moment.
  std::optional<i18n::Phrase> error_phrase;
};
CORVANE_JSON_RECORD(ServerStatus);

enum class TunnelPhase { stopped, downloading, starting, running, error };
CORVANE_JSON_ENUM(TunnelPhase, "stopped", "downloading", "starting", "running", "error")

struct TunnelState {
  TunnelPhase state = TunnelPhase::stopped;
  std::optional<std::string> url;
  std::optional<float> download_progress;
  std::optional<std::string> error;
  std::optional<i18n::Phrase> error_phrase;  // as ServerStatus's
};
CORVANE_JSON_RECORD(TunnelState);

enum class AvailabilityLevel { online, partial, offline, connecting, unconfigured };
CORVANE_JSON_ENUM(AvailabilityLevel, "online", "partial", "offline", "connecting", "unconfigured")
enum class AvailabilityAction { retry, open_numbers, open_dashboard };
CORVANE_JSON_ENUM(AvailabilityAction, "retry", "open_numbers", "open_dashboard")
enum class NumberReadiness { ready, connecting, down, paused, no_agent };
CORVANE_JSON_ENUM(NumberReadiness, "ready", "connecting", "down", "paused", "no_agent")

struct NumberAvailability {
  std::string number_id;
  std::string e164;
  std::string label;
  std::optional<std::string> agent_id;
  std::optional<std::string> agent_name;
  std::string path;  // "stream" or "sip"
  std::string path_label;
  NumberReadiness state = NumberReadiness::ready;
  std::string reason;
  std::optional<AvailabilityAction> action;
};
CORVANE_JSON_RECORD(NumberAvailability);

struct Availability {
  AvailabilityLevel level = AvailabilityLevel::unconfigured;
  std::string reason;
  std::optional<AvailabilityAction> action;
  bool intentional = false;
  std::uint32_t active_calls = 0;
  std::vector<NumberAvailability> numbers;
  std::int64_t checked_at = 0;
  bool takes_calls = false;
  std::uint32_t other_devices = 0;
};
CORVANE_JSON_RECORD(Availability);

struct TwilioStatus {
  bool connected = false;
  std::optional<std::string> account_sid_masked;
  std::optional<std::string> friendly_name;
  std::optional<std::string> error;
  bool rejected = false;
};
CORVANE_JSON_RECORD(TwilioStatus);

// An account SID for display: first 4 characters, "…", last 4; at most 8
// characters are shown whole.
std::string twilio_sid_mask(std::string_view sid);
// `text` with every account SID in it ("AC" and 32 hexadecimal digits, not
// inside a longer word) in that form: a carrier's error text quotes the
// account's paths.
std::string twilio_account_sids_masked(std::string_view text);

// The status of the stored account: `account_sid` none when no account is
// stored; `fetched` the account's friendly name as Twilio returned it, or
// the fetch error (refused credentials and no credit count as rejected), in
// which case the name shown is `stored_name`. An empty name shows as none.
TwilioStatus twilio_status_build(const std::optional<std::string>& account_sid,
                                 const std::optional<Result<std::string>>& fetched,
                                 const std::optional<std::string>& stored_name = std::nullopt);

enum class PublicUrlSource { manual, tunnel, none };
CORVANE_JSON_ENUM(PublicUrlSource, "manual", "tunnel", "none")

struct NumberSyncResult {
  std::string number_id;
  std::string e164;
  bool ok = false;
  std::optional<std::string> error;
  friend bool operator==(const NumberSyncResult&, const NumberSyncResult&) = default;
};
CORVANE_JSON_RECORD(NumberSyncResult);

struct PublicUrlStatus {
  std::optional<std::string> url;
  PublicUrlSource source = PublicUrlSource::none;
  std::vector<NumberSyncResult> synced;
};
CORVANE_JSON_RECORD(PublicUrlStatus);

}  // namespace corvane::services
