/*
 * Builds one fully populated inbound call from a single integer, so a writer gets strings,
 * numbers, nested stage configs and lists to handle. The same n gives the same record, with no
 * clock or random input. Remainders of n vary the source, trunk, agent and failure flag, while the
 * end time and webhook time are offsets from the start.
 */
#pragma once
// Call records filled the way a finished call leaves them, for writer tests
// and benchmarks.
#include <string>

#include "models/call/call_record.hpp"

namespace corvane::testing {

inline CallRecord finished_call(int n) {
  CallRecord c;
  // Adding 10000000 and dropping the first digit pads with zeros: n = 42 gives c0000042. Ids stay
  // distinct for n from 0 to 9999999.
  c.id = "c" + std::to_string(10000000 + n).substr(1);
  c.agent_id = "agent-" + std::to_string(n % 5);
  c.agent_name = "Recepție Brașov";
  c.source = n % 3 == 0 ? CallSource::sip : CallSource::twilio;
  c.direction = CallDirection::inbound;
  c.from_number = "+40722" + std::to_string(100000 + n);
  c.to_number = "+40312345678";
  c.status = CallStatus::resolved;
  c.mode = EngineMode::cloud;
  StageConfig stt{StageKind::cloud, "soniox", "stt-rt-v3", std::nullopt};
  StageConfig llm{StageKind::cloud, "openai", "gpt-4.1-mini", std::nullopt};
  StageConfig tts{StageKind::cloud, "cartesia", "sonic-2", "ro-female"};
  c.engine = EngineSnapshot{stt, llm, tts};
  // The LL suffix widens the product, which would overflow a 32-bit int from n = 35792.
  c.started_at = 1767225600000 + n * 60000LL;
  c.ended_at = c.started_at + 95000;
  c.duration_ms = 95000;
  c.cost_usd = 0.0123 + n * 1e-6;
  c.recording_path = "/home/u/.local/share/corvane/recordings/" + c.id + ".wav";
  c.summary = "Clientul a cerut o programare pentru joi la ora 10 și a lăsat numărul de telefon.";
  c.extracted = {{"name", "Nume", "Ana Popescu"}, {"phone", "Telefon", "0722 123 456"},
                 {"appointment", "Programare", "joi, 10:00"}};
  c.latency = CallLatency{420, 910, 230,
                          {StageSwitch{PipelineStage::llm, {StageKind::cloud, "anthropic", "claude", std::nullopt},
                                       "HTTP 529: overloaded", 31000, 870}}};
  c.webhook_status = WebhookDelivery{c.started_at + 96000, true, 200, 143, std::nullopt};
  // Uses the same test as source, so sip calls have a trunk and twilio calls have none.
  c.trunk = n % 3 == 0 ? std::optional<std::string>("Trunk principal") : std::nullopt;
  c.end_reason = CallEndReason{EndReasonKind::caller_hangup, std::nullopt};
  c.after_call_failed = n % 7 == 0;
  c.clock = CallClock{"09:05", "2026-01-01", "Europe/Bucharest", ClockSource::auto_, "12:00", "18:00",
                      "Bună dimineața", "dimineața"};
  c.outcome = CallOutcome::achieved;
  return c;
}

}  // namespace corvane::testing
