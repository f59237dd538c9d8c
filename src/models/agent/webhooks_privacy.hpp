#pragma once
// An agent's webhooks (addresses before and after a call, the vault entry of
// their authorisation, what the end-of-call report carries) and its privacy
// switches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace corvane {

struct WebhookFields {
  bool transcript = true;
  bool summary = true;
  bool extracted = true;
  bool recording = false;
  bool duration = true;
  bool cost = true;
  friend bool operator==(const WebhookFields&, const WebhookFields&) = default;
};
CORVANE_JSON_RECORD(WebhookFields);

struct AgentWebhooks {
  std::optional<std::string> pre_call_url;
  std::optional<std::string> post_call_url;
  // Name of the vault entry holding the authorisation, never the value.
  // Kept and shown as stored, but never looked up: it arrives from payloads
  // and bundles, so the sender takes agent_webhook_auth_key(agent id) instead.
  std::optional<std::string> auth_header_ref;
  WebhookFields fields;
  friend bool operator==(const AgentWebhooks&, const AgentWebhooks&) = default;
};
CORVANE_JSON_RECORD(AgentWebhooks);

// "agent:{id}:webhook_auth": the only vault entry an agent's webhooks may use.
std::string agent_webhook_auth_key(std::string_view agent_id);

struct AgentPrivacy {
  bool record = true;
  std::optional<std::uint32_t> retention_days;  // none: the application's retention
  bool no_personal_data = false;
  bool dnc_detection = true;
  bool redact_sensitive = true;
  friend bool operator==(const AgentPrivacy&, const AgentPrivacy&) = default;
};
CORVANE_JSON_RECORD(AgentPrivacy);

}  // namespace corvane
