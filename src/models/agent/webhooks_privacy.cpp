/*
 * Binds an agent's webhook and privacy settings to JSON and forms the vault key of its webhook
 * authorisation. Settings that are left off take the initialisers of their structs, so those
 * initialisers decide what older or partial JSON means.
 */
#include "models/agent/webhooks_privacy.hpp"

namespace corvane {

using json::Default;
using json::field;

// Inside a given `fields` object the first four switches must be named.
CORVANE_JSON_FIELDS(WebhookFields, "WebhookFields",
                    field<&WebhookFields::transcript>("transcript"),
                    field<&WebhookFields::summary>("summary"),
                    field<&WebhookFields::extracted>("extracted"),
                    field<&WebhookFields::recording>("recording"),
                    field<&WebhookFields::duration>("duration", Default),
                    field<&WebhookFields::cost>("cost", Default))
CORVANE_JSON_REGISTER(WebhookFields);

// An empty object means no addresses and the default report: everything but the recording.
CORVANE_JSON_FIELDS(AgentWebhooks, "AgentWebhooks",
                    field<&AgentWebhooks::pre_call_url>("pre_call_url", Default),
                    field<&AgentWebhooks::post_call_url>("post_call_url", Default),
                    field<&AgentWebhooks::auth_header_ref>("auth_header_ref", Default),
                    field<&AgentWebhooks::fields>("fields", Default))
CORVANE_JSON_REGISTER(AgentWebhooks);

// An empty object records calls, sets no retention of its own, and has do-not-call detection and
// redaction on.
CORVANE_JSON_FIELDS(AgentPrivacy, "AgentPrivacy",
                    field<&AgentPrivacy::record>("record", Default),
                    field<&AgentPrivacy::retention_days>("retention_days", Default),
                    field<&AgentPrivacy::no_personal_data>("no_personal_data", Default),
                    field<&AgentPrivacy::dnc_detection>("dnc_detection", Default),
                    field<&AgentPrivacy::redact_sensitive>("redact_sensitive", Default))
CORVANE_JSON_REGISTER(AgentPrivacy);

// Depends on the agent id alone: "a1" gives "agent:a1:webhook_auth". Storing and looking up must
// both use this exact text, or the entry isn't found.
std::string agent_webhook_auth_key(std::string_view agent_id) {
  std::string key = "agent:";
  key += agent_id;
  key += ":webhook_auth";
  return key;
}

}  // namespace corvane
