/*
 * Moves a number by changing Twilio first and recording the route second, so a refused post
 * normally ends the move before the table's route changes. Database work in the coroutines goes
 * through spawn_blocking, with the shared lock captured by value so that it lives as long as the
 * task. The way back from SIP reads the configuration kept for the number's sid and drops it if it
 * is one of the application's own. The remaining functions turn a stored SIP account into a
 * target, a login or an error.
 */
#include "telephony/sip/provision/routing.hpp"

#include "db/access.hpp"
#include "db/numbers.hpp"
#include "runtime/runtime.hpp"
#include "telephony/rest/numbers.hpp"
#include "telephony/sip/provision/function.hpp"
#include "telephony/sip/provision/helpers.hpp"
#include "telephony/twilio_sip.hpp"

namespace corvane::telephony::provision {

namespace texts {
// clang-format off
CORVANE_TEXT(kTwilioSipAccountRequired, "provision.twilio_sip_required",
             "Conectează întâi Twilio prin SIP („Conectează prin SIP, fără tunel”).",
             "First connect Twilio over SIP (“Connect over SIP, no tunnel”).",
             "Prima collega Twilio via SIP («Collega via SIP, senza tunnel»).",
             "Primero conecta Twilio por SIP («Conectar por SIP, sin túnel»).");
CORVANE_TEXT(kTwilioSipIncomplete, "provision.twilio_sip_incomplete",
             "Conexiunea SIP Twilio nu e completă: reia „Conectează prin SIP”.",
             "The Twilio SIP connection isn't complete: run “Connect over SIP” again.",
             "La connessione SIP di Twilio non è completa: ripeti «Collega via SIP».",
             "La conexión SIP de Twilio no está completa: repite «Conectar por SIP».");
// clang-format on
}  // namespace texts

namespace {

constexpr std::string_view kOwnWebhookEnd = "/twilio/voice";

// The host is not compared, so an address kept from an earlier tunnel matches too.
bool points_at_own_tunnel(const VoiceConfig& c) {
  return c.voice_url.size() >= kOwnWebhookEnd.size() && c.voice_url.ends_with(kOwnWebhookEnd);
}

bool points_at_own_function(const VoiceConfig& c) {
  // Searched for inside the address, not at its end, because twilio_function_url may have put
  // "?fb=" and a number behind the path.
  const std::string own = std::string(kFunctionsDomainSuffix) + std::string(kFunctionPath);
  return c.voice_url.size() >= 8 && c.voice_url.starts_with("https://") && c.voice_url.find(own) != std::string::npos;
}

}  // namespace

std::string twilio_function_url(std::string_view function_domain, const std::optional<std::string>& fallback) {
  std::string url = twilio_function_address(function_domain);
  if (!fallback || fallback->empty()) return url;
  url += "?fb=";
  for (char c : *fallback) {
    // A bare "+" in a query is commonly decoded as a space: "+1555" is written "?fb=%2B1555" so
    // that the plus survives.
    if (c == '+') {
      url += "%2B";
    } else {
      url.push_back(c);
    }
  }
  return url;
}

// `rt` is held by reference across the awaits, so the runtime must outlive the coroutine; the
// other parameters live in its frame.
twilio::Async<Status> twilio_number_point_to_app(twilio::TwilioClient client, runtime::Runtime& rt,
                                                 std::shared_ptr<db::DbLock> db, NumberRecord number,
                                                 std::string function_domain, std::string sip_account_id) {
  VoiceConfig config = twilio::voice_config_cleared();
  config.voice_url = twilio_function_url(function_domain, number.fallback_number);
  // Has to finish before the post, which replaces the very configuration to be kept. `client` is
  // copied here because the post still needs it.
  auto keep = twilio::twilio_number_save_prev_voice(client, rt, db, number.sid);
  co_await std::move(keep);
  auto post = twilio::twilio_number_set_webhooks(std::move(client), number.sid, std::move(config));
  auto posted = co_await std::move(post);
  if (!posted) co_return std::move(posted).error();
  // Reached after an accepted post; a database error here becomes the flow's status with the new
  // address already in force at Twilio.
  auto record = rt.spawn_blocking([db, id = number.id, sip_account_id]() -> Status {
    CV_TRY(n, db::db_number_set_route_status(*db, id, sip_account_id));
    (void)n;
    return {};
  });
  co_return co_await std::move(record);
}

VoiceConfig twilio_restore_config(const std::optional<VoiceConfig>& kept) {
  if (!kept || points_at_own_tunnel(*kept) || points_at_own_function(*kept)) return twilio::voice_config_cleared();
  return *kept;
}

twilio::Async<Status> twilio_number_point_to_stream(twilio::TwilioClient client, runtime::Runtime& rt,
                                                    std::shared_ptr<db::DbLock> db, NumberRecord number,
                                                    std::optional<std::string> public_base) {
  VoiceConfig config;
  if (public_base) {
    config = twilio::twilio_voice_webhook(*public_base);
  } else {
    auto read = rt.spawn_blocking([db, sid = number.sid] { return db::db_prev_voice_get(*db, sid); });
    auto kept = co_await std::move(read);
    // A failed read is treated like nothing kept, so it leads to the cleared configuration instead
    // of stopping the move.
    config = twilio_restore_config(kept ? kept.value() : std::nullopt);
  }
  auto post = twilio::twilio_number_set_webhooks(std::move(client), number.sid, std::move(config));
  auto posted = co_await std::move(post);
  // `not_found` goes on to the record step; otherwise a number gone from Twilio would keep its SIP
  // route in the table.
  if (!posted && !posted.error().is(codes::not_found)) co_return std::move(posted).error();
  auto record = rt.spawn_blocking([db, id = number.id]() -> Status {
    CV_TRY(n, db::db_number_route_stream(*db, id));
    (void)n;
    return {};
  });
  co_return co_await std::move(record);
}

std::optional<VoiceConfig> prev_voice_not_own(std::optional<VoiceConfig> kept) {
  if (kept && kept->voice_url.ends_with(kOwnWebhookEnd)) return std::nullopt;
  return kept;
}

Result<sip::SipAccount> twilio_sip_account_required(std::optional<sip::SipAccount> account) {
  if (!account) return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTwilioSipAccountRequired));
  return std::move(*account);
}

Result<std::string> twilio_sip_complete_required(const sip::SipAccount& account) {
  auto domain = twilio_sip_function_domain(account);
  if (!domain) return app_error_with_message(codes::invalid_input, i18n::tr(texts::kTwilioSipIncomplete));
  return std::move(*domain);
}

Result<TwilioSipTarget> twilio_sip_target(db::DbLock& db) {
  // The first failure returns: a database error as it is, then a missing account, then an
  // incomplete one, so the user is told to connect before being told to repeat it.
  CV_TRY(stored, sip::db_sip_account_twilio(db));
  CV_TRY(account, twilio_sip_account_required(std::move(stored)));
  CV_TRY(domain, twilio_sip_complete_required(account));
  return TwilioSipTarget{account.id, std::move(domain)};
}

std::optional<std::string> zadarma_sip_login_of(db::DbLock& db) {
  auto account = sip::db_sip_account_zadarma(db);
  // Tested from the outside in: the result, the optional inside it, then the name. A read error
  // therefore also gives none, and callers can't tell it from a missing account.
  if (!account || !account.value() || account.value()->config.username.empty()) return std::nullopt;
  return account.value()->config.username;
}

}  // namespace corvane::telephony::provision
