/*
 * Holds one call with everything known about it, from its parties and times to its engine, cost
 * and outcome. Its parts, such as the clock and the latency, are records of their own, nested as
 * optional members that stay unset until there is a value. CallDetail, CallPage and CallGroup
 * embed it whole, so a member added here shows up in all of them.
 */
#pragma once
// A call as lists, the call detail, the live-call list and `call:started` show it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "models/call/call_clock.hpp"
#include "models/call/end_reason.hpp"
#include "models/call/extracted_field.hpp"
#include "models/call/latency.hpp"
#include "models/call/webhook_delivery.hpp"
#include "models/enums.hpp"
#include "models/stage.hpp"

namespace corvane {

struct CallRecord {
  std::string id;
  std::optional<std::string> agent_id;
  std::string agent_name;
  CallSource source = CallSource::twilio;
  CallDirection direction = CallDirection::inbound;
  std::optional<std::string> from_number;
  std::optional<std::string> to_number;
  // A record starts out as live; whoever fills it must set another status for an ended call.
  CallStatus status = CallStatus::live;
  std::optional<EngineMode> mode;
  std::optional<EngineSnapshot> engine;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::optional<std::int64_t> duration_ms;
  std::optional<double> cost_usd;  // not finite: written as null
  std::optional<std::string> recording_path;
  std::optional<std::string> summary;
  std::vector<ExtractedField> extracted;
  std::optional<std::string> error;
  std::optional<CallLatency> latency;
  std::optional<WebhookDelivery> webhook_status;
  std::optional<std::string> trunk;
  std::optional<CallEndReason> end_reason;
  std::optional<std::string> forwarded_from;
  bool after_call_failed = false;  // computed by the store when it reads the call
  std::optional<CallClock> clock;
  std::optional<CallOutcome> outcome;
  std::optional<std::string> outcome_reason;
  // Compares every member, so a record whose cost is NaN is not equal even to its own copy.
  bool operator==(const CallRecord&) const = default;
};
CORVANE_JSON_RECORD(CallRecord);

}  // namespace corvane
