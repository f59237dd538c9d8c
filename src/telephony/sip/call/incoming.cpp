/*
 * Takes an INVITE from arrival to a running agent session, or to a refusal or a transfer to the
 * owner. sip_incoming_call runs as one coroutine: it reads parties, number and route, then settles
 * limit, codec and RTP socket, and only then starts the session, so early refusals leave no
 * session behind. The dialog's key ties the call to `cancelled_calls` and `calls` on the shared UA
 * state, each under its own lock. Cancellation is checked again after ringing and after answering,
 * because the dialog can end during either wait. Calls without an agent leave through
 * sip_owner_redirect, which answers first and transfers afterwards.
 */
#include "telephony/sip/call/incoming.hpp"

#include "base/log_text.hpp"
#include "db/numbers.hpp"
#include "db/numbers_rules.hpp"
#include "engine/hooks/call_end_hooks.hpp"
#include "engine/session_start.hpp"
#include "app/app_state.hpp"
#include "app/contexts/engine_context.hpp"
#include "base/log.hpp"
#include "providers/fallback.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "telephony/routes/not_answered.hpp"
#include "telephony/routes/routing.hpp"
#include "telephony/routes/transfer.hpp"
#include "telephony/routes/webhooks.hpp"
#include "telephony/sip/call/answer.hpp"
#include "telephony/sip/call/handle.hpp"
#include "telephony/sip/call/parties.hpp"
#include "telephony/sip/call/transfer.hpp"
#include "telephony/sip/sdp.hpp"
#include "telephony/sip/ua/shared.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::sip {

namespace asio = boost::asio;
using asio::ip::udp;

namespace texts {
// clang-format off
CORVANE_TEXT(kSipNotAnsweredBody, "sip.call.not_answered_body",
             "{} nu a putut răspunde: {}", "{} couldn't answer: {}",
             "{} non ha potuto rispondere: {}", "{} no ha podido responder: {}");
// clang-format on
}  // namespace texts

namespace {

// No timer removes a key nobody took: it goes at the first insert made once it has reached this
// age.
constexpr auto kCancelledKeep = std::chrono::seconds(60);

// The low 32 bits of the wall clock in milliseconds, so the value wraps about every 49.7 days and
// two calls in the same millisecond get the same one.
std::uint64_t session_id_now(runtime::Clock& clock) { return std::uint64_t(sip_wall_ms(clock)) & 0xffffffffu; }

// Used for the hand-over log line only; a call without a number record counts as plain SIP.
std::string_view provider_name(const std::optional<numbers::NumberRecord>& n) {
  if (!n) return "SIP";
  switch (n->provider) {
    case NumberProvider::twilio: return "Twilio";
    case NumberProvider::sip: return "SIP";
    case NumberProvider::telnyx: return "Telnyx";
    case NumberProvider::zadarma: return "Zadarma";
  }
  return "SIP";
}

// The audio line's transport asks for SRTP (RTP/SAVP, RTP/SAVPF, UDP/TLS/RTP/SAVP…).
bool srtp_asked(std::string proto) {
  // `proto` is the function's own copy, so it can be upper-cased in place: "rtp/savpf" becomes
  // "RTP/SAVPF" and matches, while "RTP/AVP" has no "SAVP" in it.
  for (char& c : proto) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return proto.find("SAVP") != std::string::npos;
}

// An empty string counts as not set, so a blank phone setting is never taken as a redirect target.
bool has_text(const std::optional<std::string>& v) { return v && !v->empty(); }

// What we offer when the INVITE brought no offer, read as an offer would
// be: the connection's codecs in its order at their static payload types,
// telephone events at 101 unless digits come only by INFO.
std::optional<SdpOffer> our_offer(const SipConfig& config) {
  SdpOffer o;
  o.proto = "RTP/AVP";
  // The RTP clock is 8000 for G.722 too: the standard keeps that rate in SDP although the codec
  // samples at 16 kHz.
  for (Codec c : config.codecs) o.codecs.push_back({std::string(sdp_codec_name(c)), sdp_codec_static_type(c), 8000});
  if (config.dtmf_mode != DtmfMode::info) {
    o.codecs.push_back({"TELEPHONE-EVENT", 101, 8000});
    o.telephone_event = 101;
  }
  return o;
}

// The number the INVITE called, among the connection's numbers.
std::optional<numbers::NumberRecord> number_match(const SipUaShared& ua, const std::vector<numbers::NumberRecord>& list,
                                                  const std::optional<std::string>& dialled) {
  // From strictest to loosest: a real match wins wherever it stands in the list, then the "*"
  // entry, then the lone number. "*" is left out of this pass so that it can't win ahead of a
  // later exact match.
  if (dialled) {
    for (const auto& n : list) {
      if (n.e164 != "*" && db::numbers_match(n.e164, *dialled)) return n;
    }
  }
  for (const auto& n : list) {
    if (n.e164 == "*") return n;
  }
  // On these connections a lone number takes the call even when the INVITE names another. With two
  // or more numbers the choice would be a guess, so the result is empty.
  const SipAccountKind kind = ua.account.kind;
  const bool single = kind == SipAccountKind::telnyx || kind == SipAccountKind::zadarma ||
                      (kind == SipAccountKind::generic && ua.account.config.mode == SipMode::register_);
  if (single && list.size() == 1) {
    log::info(kSipCallModule,
              "sip[{}]: numărul apelat ({}) nu apare printre numerele conexiunii; singurul număr al conexiunii preia "
              "apelul",
              ua.label(), sip_number_log_text(dialled));
    return list.front();
  }
  return std::nullopt;
}

// The two flags are independent. A redirect through Twilio's REST API sets only `redirected` and
// leaves the INVITE open; an owner redirect that fails sets only `answered`, since the dialog
// already has its final reply.
struct RedirectOutcome {
  bool redirected = false;
  bool answered = false;  // the redirect gave the INVITE its answer
};

// The owner redirect of a call whose agent could not start.
asio::awaitable<RedirectOutcome> failed_start_redirect(std::shared_ptr<SipUaShared> ua,
                                                       stack::SipServerInviteDialogPtr dialog, const std::string& key,
                                                       udp::socket socket, const SipMediaParams& params,
                                                       const SipCallParties& parties,
                                                       const std::optional<numbers::NumberRecord>& number,
                                                       const Settings& settings, SipCallReservation& reservation) {
  // The reference parameters live in the caller's frame, so this coroutine has to be awaited there
  // and not spawned on its own.
  RedirectOutcome out;
  const bool fallback = number && has_text(number->fallback_number);
  const std::shared_ptr<AppState> app = ua->env.app;
  // With a parent SID the carrier leg itself is sent to the owner's phone, without answering this
  // INVITE. A number with its own fallback skips this, and a failure is only logged.
  if (parties.parent_sid && has_text(settings.alert_phone) && !fallback && app && ua->env.rt) {
    telephony::CarrierAccess access{app->db, app->vault, app->providers->http(), ua->env.rt};
    auto dial = telephony::twilio_call_dial(std::move(access), *parties.parent_sid, *settings.alert_phone);
    auto r = co_await std::move(dial);
    if (r) {
      out.redirected = true;
    } else {
      log::warn(kSipCallModule, "sip: redirecționarea la proprietar a eșuat: {}", r.error().text());
    }
  }
  std::optional<std::string> target;
  // Zadarma prefers the number's fallback and then the owner's phone; Telnyx uses the owner's
  // phone, and only when the number has no fallback. Other kinds get no target here.
  if (ua->account.kind == SipAccountKind::zadarma) {
    if (fallback) {
      target = number->fallback_number;
    } else if (has_text(settings.alert_phone)) {
      target = settings.alert_phone;
    }
  } else if (ua->account.kind == SipAccountKind::telnyx && has_text(settings.alert_phone) && !fallback) {
    target = settings.alert_phone;
  }
  if (target) {
    // Set before the outcome is known: sip_owner_redirect either rejects with 480 or answers and
    // hangs up, so the caller must not reply again.
    out.answered = true;
    auto redirect = sip_owner_redirect(ua, dialog, key, std::move(socket), params, *target, &reservation);
    if (co_await std::move(redirect)) out.redirected = true;
  }
  co_return out;
}

}  // namespace

bool sip_cancelled_take(SipUaShared& ua, const std::string& key) {
  auto lock = ua.cancelled_mu.lock();
  // Without the lock the key is reported as not there, and the call goes on as if it had not been
  // cancelled.
  if (!lock) return false;
  return ua.cancelled_calls.erase(key) > 0;
}

void sip_cancelled_insert(SipUaShared& ua, const std::string& key) {
  const runtime::TimePoint now = ua.clock().now();
  auto lock = ua.cancelled_mu.lock();
  if (!lock) return;
  // Old keys go before the new one is stored. A key recorded twice keeps the later time, so its 60
  // s start again.
  std::erase_if(ua.cancelled_calls, [&](const auto& e) { return now - e.second >= kCancelledKeep; });
  ua.cancelled_calls[key] = now;
}

asio::awaitable<void> sip_reply_status(stack::SipServerInviteDialog& dialog, int status, std::string reason,
                                       std::vector<stack::SipHeader> extra) {
  log::info(kSipCallModule, "sip: apel respins ({}): {}", status, log::outside_text(reason));
  // The reason stays in the log; the far end gets only the status and the extra headers.
  auto rejected = dialog.reject(status, std::move(extra));
  co_await std::move(rejected);
}

asio::awaitable<bool> sip_owner_redirect(std::shared_ptr<SipUaShared> ua, stack::SipServerInviteDialogPtr dialog,
                                         std::string key, udp::socket socket, SipMediaParams params,
                                         std::string target, SipCallReservation* reservation) {
  // No session listens: the far end's audio and digits are read and dropped.
  auto [tx, rx] = runtime::unbounded_channel<engine::MailboxItem>();
  { auto drop = std::move(rx); }
  SipAnswer answer;
  answer.key = key;
  answer.direction = "sendrecv";
  answer.session_id = session_id_now(ua->clock());
  answer.params = std::move(params);
  // The inbox is built on the sender of the channel whose receiver was just dropped, because
  // SipAnswer takes a session even when no agent is behind the call.
  answer.session = std::make_shared<engine::SessionInbox>(std::move(tx));
  answer.reservation = reservation;
  auto answering = sip_call_answer(ua, dialog, std::move(socket), std::move(answer));
  std::shared_ptr<SipCallHandle> call = co_await std::move(answering);
  if (!call) {
    log::warn(kSipCallModule, "sip[{}]: apelul nu a putut fi preluat pentru redirecționare: {}", ua->label(),
              "dialogul s-a încheiat");
    // No call came out of the answer, so the INVITE is refused here; callers treat the dialog as
    // finished whatever this function returns.
    auto rejected = dialog->reject(480);
    co_await std::move(rejected);
    co_return false;
  }
  sip_status_publish(*ua, sip_status_snapshot(*ua));
  // The transfer follows the connection's own transfer mode. With TransferMode::none it fails, and
  // the caller, already answered, is hung up with the normal reason.
  auto transfer = call_transfer(call, target);
  Status done = co_await std::move(transfer);
  if (done) {
    log::info(kSipCallModule, "sip[{}]: apelul a fost redirecționat la proprietar ({})", ua->label(), log::outside_text(phone_mask(target)));
    sip_call_hang_up(*call, SipHangupReason::transferred);
  } else {
    log::warn(kSipCallModule, "sip[{}]: redirecționarea la proprietar a eșuat: {}", ua->label(), done.error().text());
    sip_call_hang_up(*call, SipHangupReason::normal);
  }
  co_return bool(done);
}

asio::awaitable<void> sip_incoming_call(std::shared_ptr<SipUaShared> ua, stack::SipServerInviteDialogPtr dialog) {
  const std::string& label = ua->label();
  const SipConfig& config = ua->account.config;
  const std::shared_ptr<AppState> app = ua->env.app;
  // 1-2. The request, its key and its parties.
  const stack::SipMessage& invite = dialog->invite();
  // This key links the coroutine to `cancelled_calls` and `calls`; the checks below find a
  // cancellation only if it was recorded under the same text.
  const std::string key = dialog->id().text();
  const SipCallParties parties = sip_call_parties_read(ua->account.kind, config, invite);

  // An extension the caller requires and we lack (100rel, …): refused
  // before anything else, so that the caller can try again without it.
  if (auto unsupported = stack::sip_unsupported_required(invite); !unsupported.empty()) {
    const std::string list = stack::sip_option_list(unsupported);
    auto r = sip_reply_status(*dialog, 420, "extensie cerută nesuportată: " + list, {{"Unsupported", list}});
    co_await std::move(r);
    co_return;
  }

  // 3-4. The connection's numbers and the one called (read on the blocking pool).
  std::vector<numbers::NumberRecord> list;
  // A failed read is not fatal in itself: the list stays empty and number_match finds nothing.
  if (app && ua->env.rt) {
    auto read = ua->env.rt->spawn_blocking([app, id = ua->account.id] { return db::db_numbers_of_sip_account(*app->db, id); });
    auto got = co_await std::move(read);
    if (got) list = std::move(got).value();
  }
  const std::optional<numbers::NumberRecord> number = number_match(*ua, list, parties.dialled);

  // 5-6. Forwarding, agent and decision.
  const Settings settings = app ? app_state_settings(*app) : settings_default();
  const runtime::WallTime now = ua->clock().wall_now();
  // For a "*" entry the record holds no real number, so the call row gets the number from the
  // INVITE, or none if that is absent too.
  const bool catch_all = !number || number->e164 == "*";
  const std::string called_text = catch_all ? parties.dialled.value_or("") : number->e164;
  const std::optional<std::string> forwarded =
      telephony::forwarded_from_resolve(parties.forwarded_from, number, parties.dialled.value_or(""));
  std::optional<AgentRecord> agent;
  if (app && ua->env.rt && number) {
    auto route = ua->env.rt->spawn_blocking([app, &number, &forwarded, now] {
      return telephony::forwarded_call_route(*app->db, number, forwarded, telephony::route_epoch_ms(now));
    });
    agent = co_await std::move(route);
  }
  const telephony::RouteDecision decision = telephony::twilio_route_decide(number, agent, settings.auto_answer, now);

  // 7. Refuse, forward (Zadarma redirects itself) or answer.
  std::optional<std::string> forward_to;
  if (const auto* refuse = std::get_if<telephony::RouteRefuse>(&decision.outcome)) {
    if (ua->account.kind == SipAccountKind::zadarma && refuse->fallback) {
      // No reply yet: the call has to be answered before it can be transferred, so it still passes
      // the limit, codec and socket steps and leaves at step 14.
      forward_to = refuse->fallback;
    } else if (number) {
      // 480 says the number exists but can't take the call now; 404 below is for a called number
      // that matches none of the connection's.
      auto r = sip_reply_status(*dialog, 480, sip_number_log_text(parties.dialled) + ": " + std::string(decision.reason));
      co_await std::move(r);
      co_return;
    } else {
      log::info(kSipCallModule,
                "sip[{}]: apel respins (404): numărul apelat din INVITE ({}) nu se potrivește cu niciunul dintre cele {} "
                "numere ale conexiunii",
                label, sip_number_log_text(parties.dialled), list.size());
      auto r = dialog->reject(404);
      co_await std::move(r);
      co_return;
    }
  }

  // 8. The call limit, reserved until the call is in `calls`.
  SipCallReservation reservation;
  // Taken after routing, so calls refused there don't use up a place, while forwarded ones do.
  // SipAnswer later gets a pointer to this local, which must outlive the answering.
  if (!reservation.take(ua, config.max_calls)) {
    auto r = sip_reply_status(*dialog, 486, "limita de apeluri simultane");
    co_await std::move(r);
    co_return;
  }

  // 9-11. The offer and the codec. An INVITE without a body (a trunk's
  // delayed offer) gets our offer in the 200 and answers it in the ACK.
  const bool delayed_offer = invite.body.empty();
  const auto offer = delayed_offer ? our_offer(config) : sdp_offer_parse(util::utf8_lossy(invite.body));
  std::string_view refusal;
  std::optional<SdpCodecChoice> choice;
  // The order matters: each test reads `offer` only once it is known to exist, and the last one
  // fills `choice`. An empty `refusal` therefore means both can be dereferenced below.
  if (!offer) {
    refusal = "INVITE fără ofertă SDP audio";
  } else if (srtp_asked(offer->proto)) {
    refusal = "apelantul cere SRTP (în curând)";
  } else if (!(choice = sdp_codec_choose(*offer, config.codecs))) {
    refusal = "niciun codec comun (G.722/PCMU/PCMA)";
  }
  if (!refusal.empty()) {
    auto r = sip_reply_status(*dialog, 488, std::string(refusal));
    co_await std::move(r);
    co_return;
  }

  // 12. The RTP socket.
  auto opened = sip_rtp_socket_open(*ua);
  if (auto* err = std::get_if<std::string>(&opened)) {
    auto r = sip_reply_status(*dialog, 503, "portul RTP: " + *err);
    co_await std::move(r);
    co_return;
  }
  udp::socket socket = std::get<udp::socket>(std::move(opened));

  // 13. The far end's media.
  SipMediaParams params;
  asio::ip::address remote_ip = socket.local_endpoint().address();
  if (offer->address && !offer->address->is_unspecified()) remote_ip = *offer->address;
  // Our own offer names no far address: the first packet, or the ACK's
  // answer, sets it.
  if (!delayed_offer) params.remote = udp::endpoint(remote_ip, offer->port);
  // The payload type 0 below stands for "none" and counts only together with this flag, as 0 is
  // also PCMU's static type. Our own offer gives true and 101, or false and 0 when digits come by
  // INFO.
  params.telephone_event = offer->telephone_event.has_value();
  params.telephone_event_pt = offer->telephone_event.value_or(0);
  params.rfc4733 = config.dtmf_mode != DtmfMode::info;
  params.codec = choice->codec;
  params.audio_pt = choice->payload_type;
  const std::string_view direction = sip_answer_direction(offer->direction);
  params.send = sip_direction_sends(direction);

  // 14. Forward on a Zadarma connection: answered and handed to the fallback.
  if (forward_to) {
    log::info(kSipCallModule, "sip[{}]: {}: apelul merge la numărul de rezervă", label, decision.reason);
    // `socket` and `params` are moved out here, so this branch has to return.
    auto redirect =
        sip_owner_redirect(ua, dialog, key, std::move(socket), std::move(params), *forward_to, &reservation);
    co_await std::move(redirect);
    co_return;
  }
  // std::get throws on another alternative. A refusal can't get here: it returned with 480 or 404
  // in step 7, or through `forward_to` just above. `chosen` points into `decision`, which must
  // stay alive.
  const AgentRecord& chosen = std::get<telephony::RouteAnswer>(decision.outcome).agent;

  // 15. The agent's session (blocking: the call row, the chains).
  engine::CallStartRequest request;
  request.agent = chosen.input;
  request.agent_id = chosen.id;
  request.from_number = parties.caller;
  if (!called_text.empty()) request.to_number = called_text;
  request.trunk = label;
  request.forwarded_from = forwarded;
  request.direction = CallDirection::inbound;
  request.voice_input = true;
  request.voice_output = true;
  request.source = CallSource::sip;
  // Starts as an error, so a UA without an application or runtime takes the same failure path as a
  // session that didn't start.
  Result<engine::CallSessionHandle> started = app_error_new(codes::internal, "no application");
  if (app && ua->env.rt) {
    auto start = ua->env.rt->spawn_blocking([app, request = std::move(request)]() mutable {
      return engine::call_session_start(engine_context(*app), std::move(request));
    });
    started = co_await std::move(start);
  }
  if (!started) {
    const AppError error = started.error();
    log::warn(kSipCallModule, "sip: agentul „{}” nu poate prelua apelul: {}", chosen.input.name, error.text());
    if (app && ua->env.rt) {
      // It reads which keys were refused: off the call's loop.
      auto told = ua->env.rt->spawn_blocking([app, agent = chosen.input, error, caller = parties.caller] {
        telephony::call_not_answered_notify(
            engine_context(*app), agent, error,
            i18n::phrase(texts::kSipNotAnsweredBody, agent.name, telephony::not_answered_reason(error)), caller);
      });
      co_await std::move(told);
    }
    auto redirect =
        failed_start_redirect(ua, dialog, key, std::move(socket), params, parties, number, settings, reservation);
    // Awaited before the alert is raised, because `rescued` reports whether the owner got the
    // call.
    const RedirectOutcome outcome = co_await std::move(redirect);
    if (app) {
      engine::CallAlert alert;
      alert.kind = engine::CallAlert::Kind::failure;
      alert.message = error_first_sentence(error);
      alert.cause = engine::alert_cause_of_code(error);
      alert.rescued = outcome.redirected;
      engine::call_hooks_alert_raise(engine_context(*app), alert);
    }
    // Covers both a call with no redirect target and one moved through REST, whose INVITE is still
    // waiting for a final reply.
    if (!outcome.answered) {
      auto r = sip_reply_status(*dialog, 480, "sesiunea agentului nu a pornit");
      co_await std::move(r);
    }
    co_return;
  }
  engine::CallSessionHandle session = std::move(started).value();
  // `app` can't be null here: `started` holds a session only if the branch that tests `app` ran.
  if (auto services = engine::engine_services(engine_context(*app))) {
    services->tasks.add(std::move(session.task));
  } else {
    session.task.detach();
  }

  // 16-17. Ring; a caller already gone ends here.
  auto ringing = dialog->ringing();
  co_await std::move(ringing);
  // Two signs of a caller who left: the recorded key, which this also removes, and the dialog's
  // own state. The session is already running, so it has to be told.
  if (sip_cancelled_take(*ua, key) || dialog->terminated()) {
    log::info(kSipCallModule, "sip[{}]: apel anulat înainte de răspuns", label);
    session.commands->post(engine::transport::CallerHangup{});
    co_return;
  }

  // 18-19. Answer, media, `calls`.
  SipAnswer answer;
  answer.key = key;
  answer.direction = std::string(direction);
  answer.session_id = session_id_now(ua->clock());
  // Copied, not moved: the codec is read again for the log line at the end.
  answer.params = params;
  if (delayed_offer) {
    answer.our_offer = true;
    answer.more_codecs = sip_offer_more_codecs(config.codecs, params.codec);
  } else {
    // An SDP answer needs a media line for each one offered, in the same order, so the whole list
    // goes along with the audio line's place in it.
    answer.offer_lines = offer->media_lines;
    answer.audio_line = offer->audio_line;
  }
  answer.parent_sid = parties.parent_sid;
  answer.session = session.commands;
  answer.reservation = &reservation;
  auto answering = sip_call_answer(ua, dialog, std::move(socket), std::move(answer));
  std::shared_ptr<SipCallHandle> call = co_await std::move(answering);
  if (!call) {
    log::warn(kSipCallModule, "sip: 200 OK nu a putut fi trimis: {}", "dialogul s-a încheiat");
    // The session started before the answer was tried, so it is told that the far end is gone.
    session.commands->post(engine::transport::RemoteEnd{EndReasonKind::connection_lost});
    co_return;
  }

  // 20. The dialog ended while the answer went out.
  if (sip_cancelled_take(*ua, key)) {
    {
      // The inner block releases `calls_mu` before sip_call_remote_end runs. The entry is erased
      // here because the call was registered while its dialog was ending.
      auto lock = ua->calls_mu.lock();
      if (lock) ua->calls.erase(key);
    }
    sip_call_remote_end(*call, true);
    co_return;
  }

  // 21. Hand-over.
  sip_status_publish(*ua, sip_status_snapshot(*ua));
  log::info(kSipCallModule, "sip[{}]: apel {} → agentul „{}” (apel {}, {}, {})", label,
            parties.caller ? log::outside_text(phone_mask(*parties.caller)) : std::string("ascuns"), chosen.input.name, session.call_id,
            sdp_codec_name(params.codec), provider_name(number));
  // Posted last, after both cancellation checks, so the session gets a transport only for a call
  // that was answered and not found cancelled.
  session.commands->post(engine::transport::MediaStarted{call});
}

}  // namespace corvane::sip
