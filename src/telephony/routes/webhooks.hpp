#pragma once
// The carrier's two webhooks: POST /twilio/voice (a call arrives: verify,
// route, start the session, answer with TwiML) and POST /twilio/status (the
// call's state changed: a final state hangs the live call up). Both verify
// the signature first and answer a refusal as plain text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telephony/routes/request_verify.hpp"

namespace corvane {
struct AppState;
}
namespace corvane::runtime {
class Runtime;
}

namespace corvane::telephony {

inline constexpr std::string_view kVoicePath = "/twilio/voice";
inline constexpr std::string_view kStatusPath = "/twilio/status";

// A webhook answer: status, content type (empty with no body) and body;
// and for a signed request, what the carrier signed (VerifiedRequest).
struct WebhookAnswer {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::string signed_as;
};

// The first value of a form field (exact name), if present.
std::optional<std::string_view> form_first(const FormParams& params, std::string_view name);

// The stream URL of a base address: "https://" becomes "wss://", anything
// else "ws://" (a leading "http://" dropped), then "/twilio/stream" (each
// call's answer adds a key of its own: stream_keys.hpp).
std::string twilio_stream_url(std::string_view base);

// The voice webhook's whole work. Blocking (database, vault, session start):
// run it on the blocking pool.
WebhookAnswer twilio_voice_answer(AppState& state, const HeaderList& headers, std::string_view target,
                                  const FormParams& params);
// The status callback's whole work. Blocking.
WebhookAnswer twilio_status_answer(AppState& state, const HeaderList& headers, std::string_view target,
                                   const FormParams& params);

// The notification texts of a call the agent could not take.
namespace texts {
extern const i18n::Text kCallNotAnsweredTitle;
extern const i18n::Text kCallNotAnsweredBody;
}  // namespace texts

}  // namespace corvane::telephony
