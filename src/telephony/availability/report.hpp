#pragma once
// The availability report: whether this computer can take calls now and,
// per number, by which path calls arrive, whether it works and whether an
// agent answers. Built purely from a snapshot of stored data and running
// services (AvailabilityInputs); keeping it current is monitor.hpp's.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "models/enums.hpp"
#include "models/numbers/number_record.hpp"
#include "models/services/service_status.hpp"
#include "models/sip/sip_status.hpp"
#include "runtime/clock.hpp"
#include "timezone/timezone.hpp"

namespace corvane::sip {
struct SipAccount;
}

namespace corvane::telephony {

using services::Availability;
using services::AvailabilityAction;
using services::AvailabilityLevel;
using services::NumberAvailability;
using services::NumberReadiness;

inline constexpr std::string_view kAvailabilityModule = "telephony/availability";

// The last failed start of a SIP connection, as the report reads it.
struct SipStartFailureView {
  std::string message;
  bool vault_error = false;
  bool retrying = false;         // a retry attempt is running now
  bool retry_scheduled = false;  // an automatic retry has a time
};

// One SIP connection as the report sees it.
struct SipAccountView {
  std::string label;
  std::string server;
  bool enabled = false;
  bool complete = false;  // the carrier resources it needs are all recorded
  SipAccountKind kind = SipAccountKind::generic;
  std::optional<sip::SipRegStatus> status;
  std::optional<SipStartFailureView> start_failure;
};

// The view of a stored connection with its registration status and start
// failure: `complete` always for generic, with a non-empty Telnyx
// connection id, a non-empty Zadarma SIP login, or every Twilio SIP
// resource the connection needs.
SipAccountView sip_account_view_build(const sip::SipAccount& account, std::optional<sip::SipRegStatus> status,
                                      std::optional<SipStartFailureView> start_failure);

struct AgentBrief {
  std::string name;
  bool paused = false;
};

struct AvailabilityInputs {
  std::vector<numbers::NumberRecord> numbers;
  std::map<std::string, AgentBrief> agents;
  std::map<std::string, SipAccountView> sip;
  bool server_running = false;
  std::optional<std::string> server_error;
  services::PublicUrlSource url_source = services::PublicUrlSource::none;
  services::TunnelPhase tunnel_phase = services::TunnelPhase::stopped;
  bool tunnel_has_url = false;
  std::optional<std::string> tunnel_error;
  bool takes_calls = false;
  std::uint32_t active_calls = 0;
  runtime::WallTime now{};
  AppTimeZone zone;
};

// One number's line (pure).
NumberAvailability number_availability_build(const numbers::NumberRecord& number, const AvailabilityInputs& inputs);
// Every line, then the summary (pure).
Availability availability_checks(const AvailabilityInputs& inputs);
// "un număr", "3 numere", "20 de numere"... in the interface language.
std::string numbers_count_text(std::uint64_t n);

// The report equal to another in every field but `checked_at`.
bool availability_same(const Availability& a, const Availability& b);

}  // namespace corvane::telephony
