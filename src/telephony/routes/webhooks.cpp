/*
 * Answers the carrier's voice and status webhooks, both of which verify the signature before they
 * read the form. A voice request is compared with those answered before, routed to an agent and,
 * once a session has started, answered with TwiML that connects the call to a stream; a call that
 * gets no session is dialled on to a fallback number or rejected as busy. The two webhooks meet in
 * the map from call SID to call id: voice fills it after the session starts, and status uses it to
 * find the session to hang up.
 */
#include "telephony/routes/webhooks.hpp"

#include <fmt/format.h>

#include "db/numbers.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/session_start.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "base/log_text.hpp"
#include "providers/fallback.hpp"
#include "telephony/rest/client.hpp"
#include "telephony/routes/call_answers.hpp"
#include "telephony/routes/call_ids.hpp"
#include "telephony/routes/not_answered.hpp"
#include "telephony/routes/refusal_log.hpp"
#include "telephony/routes/routing.hpp"
#include "telephony/routes/stream_keys.hpp"
#include "telephony/twiml.hpp"
#include "util/mask.hpp"

namespace corvane::telephony {

namespace texts {
// clang-format off
CORVANE_TEXT(kCallNotAnsweredTitle, "telephony.call_not_answered_title",
             "Apel nepreluat", "Call not answered", "Chiamata senza risposta", "Llamada no atendida");
// The placeholders are filled in order with the agent's name, the dialled number and the reason,
// so every translation must keep that order.
CORVANE_TEXT(kCallNotAnsweredBody, "telephony.call_not_answered_body",
             "{} nu a putut răspunde la {}: {}",
             "{} couldn't answer {}: {}",
             "{} non ha potuto rispondere al {}: {}",
             "{} no ha podido responder al {}: {}");
// clang-format on
}  // namespace texts

namespace {

constexpr std::string_view kLog = "telephony/routes";

WebhookAnswer twiml(std::string body) { return {200, std::string(kTwimlContentType), std::move(body)}; }

WebhookAnswer refused(const VerifyRefusal& r) {
  return {r.status, "text/plain; charset=utf-8", std::string(r.body)};
}

// A field's value when present and not empty.
std::optional<std::string> field_set(const FormParams& params, std::string_view name) {
  // An empty field counts as missing, which lets the callers fall through to their second field
  // name.
  auto v = form_first(params, name);
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

// Both outcomes are a 200 with TwiML: the carrier learns what to do with the call from the body,
// not from the HTTP status.
WebhookAnswer dial_or_reject(const std::optional<std::string>& fallback) {
  return twiml(fallback ? twiml_dial(*fallback) : twiml_reject_busy());
}

// Matches exact lower-case values. A status such as "ringing" or "in-progress" is not final and
// leaves the session alone.
bool final_call_status(std::string_view s) {
  return s == "busy" || s == "failed" || s == "canceled" || s == "completed" || s == "no-answer";
}

}  // namespace

// The returned view points into `params`, so it must not outlive the form. For a repeated field
// the first one in body order wins, even when it is empty.
std::optional<std::string_view> form_first(const FormParams& params, std::string_view name) {
  for (const auto& [n, v] : params) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::string twilio_stream_url(std::string_view base) {
  std::string url;
  if (base.starts_with("https://")) {
    url = "wss://";
    url.append(base.substr(8));
  } else {
    url = "ws://";
    url.append(base.starts_with("http://") ? base.substr(7) : base);
  }
  url.append("/twilio/stream");
  return url;
}

namespace {

// The voice webhook's work once its signature checked over `signed_as`.
WebhookAnswer voice_answer_signed(AppState& state, const Settings& settings, const CarrierKeys& keys,
                                  const std::string& base, const HeaderList& headers, const FormParams& params,
                                  std::string_view signed_as) {

  // "To" is preferred and "Called" is used when "To" is missing or empty; with neither, the number
  // is an empty string and still goes on to routing. The caller falls back from "From" to "Caller"
  // in the same way, but may stay unset.
  std::string dialled = field_set(params, "To").value_or(field_set(params, "Called").value_or(""));
  std::optional<std::string> caller = field_set(params, "From");
  if (!caller) caller = field_set(params, "Caller");
  // Has to live as long as the function, because `carrier_sid` below can be a view into it. The
  // raw text is used only for logging; the maps and the repeat check get the checked form.
  const std::string call_sid(form_first(params, "CallSid").value_or(""));
  // Only an id of the carrier's form names a call: a respelling can leave
  // any text under the name.
  const std::string_view carrier_sid = twilio::twilio_call_sid_check(call_sid) ? std::string_view(call_sid) : "";
  const std::optional<std::string> forwarded_raw = field_set(params, "ForwardedFrom");

  // A call id or a signature answered before: the same answer while its
  // session waits for the stream, else a refusal; nothing new starts either
  // way.
  std::optional<VoiceRequestTurn> turn;
  {
    // Runs before any routing or session start, since a repeat must not create a second session. A
    // waiting call gets its stored TwiML back, and a used one is rejected as busy without being
    // dialled on to a fallback.
    VoiceRequestSeen seen = twilio_voice_request_seen(state, carrier_sid, signed_as);
    if (seen.kind == VoiceRequestSeen::Kind::waiting) {
      // Static, so that all requests share one log object for this kind of repeat; the replays
      // below have their own.
      static RefusalLog repeats;
      repeats.refused(fmt::format("twilio: apel {} cerut din nou înainte de fluxul audio; același răspuns",
                                  log::outside_text(call_sid)),
                      carrier_request_source(headers, kWebhookPeer));
      return twiml(std::move(seen.answer));
    }
    if (seen.kind == VoiceRequestSeen::Kind::used) {
      static RefusalLog replays;
      replays.refused(fmt::format("twilio: apel {} deja preluat; cererea repetată e refuzată", log::outside_text(call_sid)),
                      carrier_request_source(headers, kWebhookPeer));
      return twiml(twiml_reject_busy());
    }
    // The turn is moved out because it must outlive `seen`. It is later handed over once, either
    // by `declined` or with the finished answer.
    if (seen.turn) turn.emplace(std::move(*seen.turn));
  }

  std::optional<numbers::NumberRecord> number;
  // A failed lookup does not end the request: `number` stays empty and the routing decides with
  // that.
  if (auto found = db::db_number_by_e164(*state.db, dialled)) number = std::move(found).value();
  const std::optional<std::string> forwarded = forwarded_from_resolve(forwarded_raw, number, dialled);
  // One reading of the clock serves both the forwarding route and the decision, so they judge the
  // same moment.
  const runtime::WallTime now = std::chrono::system_clock::now();
  const std::optional<AgentRecord> agent = forwarded_call_route(*state.db, number, forwarded, route_epoch_ms(now));
  const RouteDecision decision = twilio_route_decide(number, agent, settings.auto_answer, now);

  // An answer without a session is final too: the request's names are
  // kept, so a copy sent later (once answering is on, say) starts nothing.
  const auto declined = [&] {
    // The reset after the move makes a second call do nothing. A failure to store the refusal is
    // only logged, because the carrier still needs its answer.
    if (!turn) return;
    if (Status kept = twilio_voice_request_declined(state, std::move(*turn)); !kept) {
      log::warn(kLog, "twilio: apelul {} nu a putut fi notat ca preluat: {}", log::outside_text(call_sid),
                kept.error().text());
    }
    turn.reset();
  };
  // The `std::get` further down relies on this branch returning for every refusal.
  if (const auto* refuse = std::get_if<RouteRefuse>(&decision.outcome)) {
    log::info(kLog, "twilio: apel {} către {} — {}", log::outside_text(call_sid), log::outside_text(phone_mask(dialled)),
              decision.reason);
    declined();
    return dial_or_reject(refuse->fallback);
  }
  const AgentRecord& chosen = std::get<RouteAnswer>(decision.outcome).agent;

  std::optional<std::string> fallback;
  // The number's own fallback wins over the general alert phone, and an empty string counts as
  // unset in both. With neither set, a failed start ends in a busy rejection.
  if (number->fallback_number && !number->fallback_number->empty()) {
    fallback = number->fallback_number;
  } else if (settings.alert_phone && !settings.alert_phone->empty()) {
    fallback = settings.alert_phone;
  }
  // The same token goes into the session request and into the stream's parameters, so the two
  // sides carry matching values.
  const std::string token = engine::voice_test_token();
  engine::CallStartRequest request;
  request.agent = chosen.input;
  request.agent_id = chosen.id;
  request.from_number = caller;
  request.to_number = dialled;
  request.media_token = token;
  request.forwarded_from = forwarded;
  request.direction = CallDirection::inbound;
  request.voice_input = true;
  request.voice_output = true;
  request.source = CallSource::twilio;
  // On failure the steps are to notify, raise the alert, record the request as declined and only
  // then send the caller on. `fallback` is worked out beforehand because the alert reports whether
  // the caller was rescued by it.
  auto started = engine::call_session_start(engine_context(state), std::move(request));
  if (!started) {
    const AppError& error = started.error();
    log::warn(kLog, "twilio: agentul „{}” nu poate prelua apelul: {}", chosen.input.name, error.text());
    call_not_answered_notify(engine_context(state), chosen.input, error,
                             i18n::phrase(texts::kCallNotAnsweredBody, chosen.input.name, dialled,
                                          not_answered_reason(error)),
                             caller);
    engine::CallAlert alert;
    alert.kind = engine::CallAlert::Kind::failure;
    alert.message = error_first_sentence(error);
    alert.cause = engine::alert_cause_of_code(error);
    alert.rescued = fallback.has_value();
    engine::call_hooks_alert_raise(engine_context(state), alert);
    declined();
    return dial_or_reject(fallback);
  }
  engine::CallSessionHandle handle = std::move(started).value();
  // Inserted only once there is a call id to point to, and only under a well-formed SID. The
  // status webhook finds the session through this entry.
  if (!carrier_sid.empty()) twilio_call_ids_insert(std::string(carrier_sid), handle.call_id);
  log::info(kLog, "twilio: apel {} → agentul „{}” (apel {})", log::outside_text(call_sid), chosen.input.name,
            handle.call_id);
  // The stream's own address: the carrier's signature over it is good for
  // this call alone.
  const std::string stream_url =
      twilio_stream_key_issue(twilio_stream_url(base), *keys.auth_token, runtime::system_clock().now());
  // Built before the turn is closed, because the exact text is stored with it: a repeat that
  // arrives while the session waits for its stream must get the same token and call id.
  std::string answer = twiml_connect_stream(stream_url, {{"token", token}, {"call_id", handle.call_id}});
  if (turn) {
    // The session is already running here, so a failure to store the answer is logged and the
    // TwiML still goes out.
    if (Status kept = twilio_voice_request_answered(state, std::move(*turn), handle.call_id, answer); !kept) {
      log::warn(kLog, "twilio: apelul {} nu a putut fi notat ca preluat: {}", log::outside_text(call_sid),
                kept.error().text());
    }
  }
  // The handle ends with this function, so its task is given to the engine's task set, or detached
  // when there are no engine services.
  if (auto services = engine::engine_services(engine_context(state))) {
    services->tasks.add(std::move(handle.task));
  } else {
    handle.task.detach();
  }
  return twiml(std::move(answer));
}

}  // namespace

WebhookAnswer twilio_voice_answer(AppState& state, const HeaderList& headers, std::string_view target,
                                  const FormParams& params) {
  const Settings settings = app_state_settings(state);
  // Read once for the whole request, so the token that verified the signature is also the one that
  // keys the stream URL.
  const CarrierKeys keys = twilio_keys_read(state.vault, *state.db, settings);
  VerifyOutcome verified = twilio_request_verify_with(keys.auth_token, keys.public_base, headers, target, params);
  if (auto* r = std::get_if<VerifyRefusal>(&verified)) return refused(*r);
  auto& request = std::get<VerifiedRequest>(verified);
  // The stream goes to the configured public address; only without one to
  // the address the carrier's signature matched.
  WebhookAnswer answer =
      voice_answer_signed(state, settings, keys, keys.public_base.value_or(request.base), headers, params,
                          request.signed_as);
  // Moved only now, because the call above reads the same string through a view.
  answer.signed_as = std::move(request.signed_as);
  return answer;
}

WebhookAnswer twilio_status_answer(AppState& state, const HeaderList& headers, std::string_view target,
                                   const FormParams& params) {
  const Settings settings = app_state_settings(state);
  VerifyOutcome verified = twilio_request_verify(state.vault, *state.db, settings, headers, target, params);
  if (auto* r = std::get_if<VerifyRefusal>(&verified)) return refused(*r);
  std::string signed_as = std::get<VerifiedRequest>(std::move(verified)).signed_as;
  const std::string_view call_sid = form_first(params, "CallSid").value_or("");
  const std::string_view status = form_first(params, "CallStatus").value_or("");
  // The SID's entry is taken only for a final status, so earlier progress reports leave it in
  // place for the last one.
  if (final_call_status(status)) {
    if (auto call_id = twilio_call_ids_take(call_sid)) {
      if (auto entry = state.engine.sessions->live_call_find(*call_id)) {
        log::info(kLog, "twilio: apelul {} s-a încheiat la Twilio ({})", log::outside_text(call_sid),
                  log::outside_text(status));
        // The hangup is posted to the session's inbox instead of ending the session here, which
        // leaves the session to close itself. Another kind of command target is skipped.
        if (auto inbox = std::dynamic_pointer_cast<engine::SessionInbox>(entry->commands)) {
          inbox->post(engine::transport::CallerHangup{});
        }
      }
    }
  }
  // The answer is the same 204 whether or not a live call was found, so a status for an unknown or
  // finished call is not an error.
  return {204, {}, {}, std::move(signed_as)};
}

}  // namespace corvane::telephony
