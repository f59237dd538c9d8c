/*
 * Makes the timed decisions of a running call from the shared CallSession state. Each housekeeping
 * run deals with keypad digits, the level meter and an expired pause, then with a waiting closing
 * action, and only without one with the maximum duration and silence. The engine's own endings go
 * through session_end_call, which requests the end at once or attaches it to a goodbye line. A
 * transfer that falls due is returned to the caller, because closing_transfer_run has to await it.
 * The filler check stands apart and covers the wait before a reply is heard.
 */
#include "engine/session/housekeeping.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "engine/session/lifecycle.hpp"
#include "engine/session/turn_taking.hpp"
#include "engine/session/voice_out.hpp"
#include "engine/util.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "models/call/live_events.hpp"
#include "models/results/text_helpers.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::engine {

// Texts are listed in Romanian, English, Italian and Spanish. Placeholders are filled by position,
// so every translation needs the same number of them in the same order.
CORVANE_TEXT(kNoTransport, "engine/session.no_transport", "Apelul nu are transport.", "The call has no transport.",
             "La chiamata non ha un trasporto.", "La llamada no tiene transporte.");
CORVANE_TEXT(kTransferFailed, "engine/session.transfer_failed", "Transferul a eșuat: {}", "The transfer failed: {}",
             "Il trasferimento non è riuscito: {}", "La transferencia ha fallado: {}");
// The first placeholder takes the failure behind the rescue, the second the error of the transfer
// itself.
CORVANE_TEXT(kRescueFailed, "engine/session.rescue_failed", "{} Redirecționarea la tine a eșuat: {}",
             "{} Forwarding to you failed: {}", "{} L'inoltro a te non è riuscito: {}",
             "{} El desvío a ti ha fallado: {}");
CORVANE_TEXT(kTransferTitle, "engine/session.transfer_title", "Apel transferat", "Call transferred",
             "Chiamata trasferita", "Llamada transferida");
// The last placeholder has no space before it: it gets either nothing or a note that brings its
// own colon.
CORVANE_TEXT(kTransferBody, "engine/session.transfer_body", "{} a transferat un apel către {}{}",
             "{} transferred a call to {}{}", "{} ha trasferito una chiamata al {}{}",
             "{} ha transferido una llamada al {}{}");
CORVANE_TEXT(kRescueTitle, "engine/session.rescue_title", "Apel redirecționat la tine", "Call forwarded to you",
             "Chiamata inoltrata a te", "Llamada desviada a ti");
CORVANE_TEXT(kRescueBody, "engine/session.rescue_body", "{} nu a putut răspunde ({}); apelul a fost redirecționat la {}",
             "{} couldn't answer ({}); the call was forwarded to {}",
             "{} non ha potuto rispondere ({}); la chiamata è stata inoltrata al {}",
             "{} no ha podido responder ({}); la llamada se ha desviado al {}");
CORVANE_TEXT(kClosingSilence, "engine/session.closing_silence", "{} s de tăcere {}", "{} s of silence {}",
             "{} s di silenzio {}", "{} s de silencio {}");
CORVANE_TEXT(kInactivityPrompts, "engine/session.inactivity_prompts", "{} îndemnuri la rând fără răspuns",
             "{} prompts in a row with no answer", "{} solleciti di fila senza risposta",
             "{} avisos seguidos sin respuesta");
CORVANE_TEXT(kSilenceTimeout, "engine/session.silence_timeout", "{} s fără nicio replică", "{} s with nothing said",
             "{} s senza che nessuno parli", "{} s sin que nadie hable");
CORVANE_TEXT(kQuoteBoth, "engine/session.quote_both", "după replica „{}” (clientul spusese: „{}”)",
             "after the line “{}” (the caller had said: “{}”)",
             "dopo la battuta «{}» (il chiamante aveva detto: «{}»)",
             "después de la frase «{}» (quien llama había dicho: «{}»)");
CORVANE_TEXT(kQuoteAgent, "engine/session.quote_agent", "după replica „{}”", "after the line “{}”",
             "dopo la battuta «{}»", "después de la frase «{}»");
CORVANE_TEXT(kQuoteCaller, "engine/session.quote_caller", "clientul spusese: „{}”", "the caller had said: “{}”",
             "il chiamante aveva detto: «{}»", "quien llama había dicho: «{}»");

namespace {

constexpr char kModule[] = "engine/session";
// Counted from the last digit, so digits typed 1.4 s apart still form one line.
constexpr auto kKeypadPause = std::chrono::milliseconds(1500);
constexpr auto kLevelPeriod = std::chrono::milliseconds(100);
constexpr auto kPauseExpiry = std::chrono::seconds(6);
constexpr auto kClosingMargin = std::chrono::milliseconds(250);

// Indexed by language: 0 Romanian, 1 English, 2 Italian, 3 Spanish.
constexpr std::array<std::string_view, 4> kReprompt = {"Mai sunteți la telefon?", "Are you still there?",
                                                       "È ancora in linea?", "¿Sigue en línea?"};
constexpr std::array<std::string_view, 4> kKeypadLine = {
    "[Clientul a tastat pe telefon: {}]", "[The caller pressed on the keypad: {}]",
    "[Il chiamante ha digitato sulla tastiera: {}]", "[Quien llama ha marcado en el teclado: {}]"};

// Drops the fraction: 9.9 s counts as 9, so a limit is reached only after its full last second.
std::int64_t whole_seconds(runtime::Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

bool speech_played(const CallSession& s) { return s.voice.playout.drained(); }

// The call's text-language lines (reprompt, keypad) follow the session's
// language, not the interface's.
std::string_view by_session_language(const std::array<std::string_view, 4>& t, std::uint8_t index) {
  // An index above 3, another language, falls back to the Romanian text.
  return t[index <= 3 ? index : 0];
}

void emit_level(CallSession& s, runtime::TimePoint now) {
  VoiceState& v = s.voice;
  // Set before the event is sent, so a failing emit also waits a full period before the next try.
  s.last_level_event = now;
  float caller = std::min(v.caller_peak, 1.0f);
  // The agent's level counts only while playout is still running; after that the meter shows 0.
  float agent = now < s.last_playout_end ? std::min(v.agent_level, 1.0f) : 0.0f;
  // A failing listener costs one level event and a warning; the housekeeping run goes on.
  try {
    s.env.host->emit("call:level", call_level_payload(CallLevelEvent{s.call_id, caller, agent}));
  } catch (const std::exception& e) {
    log::warn("events", "eveniment {}: {}", "call:level", e.what());
  }
  // The caller's peak starts afresh for each event, while the agent's level is kept until its
  // playout has ended.
  v.caller_peak = 0;
  if (!(now < s.last_playout_end)) v.agent_level = 0;
}

// Applies at most one rule per run: the closing silence when it is armed, otherwise the reprompts,
// and the plain timeout if neither acted. The caller must have checked that nobody is speaking and
// nothing is being prepared.
void silence_rules(CallSession& s, runtime::TimePoint now) {
  const auto& adv = s.agent.advanced;
  // Silence starts at the later of the agent's last audio and the caller's last activity. The
  // playout end may lie ahead of now, which would give a negative value, hence the clamp to 0.
  std::int64_t idle = whole_seconds(now - std::max(s.last_playout_end, s.last_caller_activity));
  if (idle < 0) idle = 0;
  bool to_timeout = true;
  if (s.closing_armed) {
    // Caller audio well above the line's quiet is no silence, whatever the
    // detector made of it: the call is not ended while the caller speaks.
    std::int64_t quiet = whole_seconds(now - std::max({s.last_playout_end, s.last_caller_activity,
                                                        s.voice.caller_sounding}));
    if (quiet < 0) quiet = 0;
    // With a timeout of 10 s or more the 9 s mark comes before it; with a shorter one this rule
    // stays out and the plain timeout decides.
    if (adv.silence_timeout_s >= 10 && adv.agent_can_hangup && quiet >= 9) {
      // Disarmed before ending, so the next run doesn't end the call by this rule again.
      s.closing_armed = false;
      session_end_call(s, CallStatus::resolved,
                       end_reason_make(EndReasonKind::closing_silence,
                                       i18n::tr(kClosingSilence, quiet, session_context_quote(s))),
                       true);
      return;
    }
  } else {
    // Prompts come after 5 s at the earliest: a setting of 3 acts as 5. If the result isn't below
    // the silence timeout, no prompt is spoken.
    std::uint32_t after = std::max<std::uint32_t>(adv.inactivity_after_s, 5);
    // Without a language index there is no prompt text, and only the timeout below applies.
    auto idx = language_index_of(s.language_code);
    if (after < adv.silence_timeout_s && adv.inactivity_prompt && idle >= after && idx) {
      // Counts 0 and 1 each speak the prompt; when the rule fires at count 2 the call ends, and
      // the reason names 2 prompts.
      if (s.reprompt_count <= 1) {
        ++s.reprompt_count;
        scripted_line_start(s, std::string(by_session_language(kReprompt, *idx)), std::nullopt,
                            static_cast<std::uint8_t>(SegmentKind::scripted));
      } else {
        std::uint32_t count = s.reprompt_count;
        s.reprompt_count = 0;
        session_end_call(s, CallStatus::hangup,
                         end_reason_make(EndReasonKind::inactivity_prompts, i18n::tr(kInactivityPrompts, count)),
                         true);
      }
      // This run has already spoken or ended the call, so the timeout must not act on the same
      // silence.
      to_timeout = false;
    }
  }
  // Also reached with the closing armed but its conditions unmet. Unlike the other endings in this
  // file, this one passes false, so an existing goodbye is started even without voice output.
  if (to_timeout && idle >= static_cast<std::int64_t>(adv.silence_timeout_s)) {
    session_end_call(s, CallStatus::hangup,
                     end_reason_make(EndReasonKind::silence_timeout, i18n::tr(kSilenceTimeout, idle)), false);
  }
}

}  // namespace

std::optional<runtime::TimePoint> session_housekeeping_quiet_until(const CallSession& s) {
  const VoiceState& v = s.voice;
  if (s.voice_input || v.keypad || v.pause || s.pending_transfer) return std::nullopt;
  // Agrees with the whole-second test in session_housekeeping: with a limit of 600 s, 599.9 s
  // still counts as 599, so the limit falls due exactly at this instant.
  return s.started + std::chrono::seconds(s.agent.advanced.max_duration_s);
}

std::optional<closing::Transfer> session_housekeeping(CallSession& s) {
  VoiceState& v = s.voice;
  // The agent stays audible to listeners while no caller frames arrive.
  if (s.monitor) monitor_silence_fill(*s.monitor, s.clock().now());
  // One reading serves all the rules of this run, so they judge the same moment.
  const runtime::TimePoint now = s.clock().now();

  if (v.keypad && now - v.keypad->last >= kKeypadPause) session_dtmf_flush(s);

  if (s.voice_input && now - s.last_level_event >= kLevelPeriod) emit_level(s, now);

  // The pause outlasts its 6 s while the caller is still speaking or a transcription is running;
  // resuming then would talk over words not yet understood.
  if (v.pause && now - v.pause->opened >= kPauseExpiry && v.pause->transcribing == 0 && !v.detector.in_utterance) {
    log::info(kModule, "apel {}: pauza de întrerupere a expirat, agentul reia", s.call_id);
    agent_resume(s);
  }

  // While a closing action waits, the run returns here, so neither the maximum duration nor the
  // silence rules can end the call in its place.
  if (s.pending_transfer) {
    // The action waits until no reply is active, the playout has drained and 250 ms have passed
    // since its end, so the last words aren't cut off.
    if (!s.reply && speech_played(s) && now >= s.last_playout_end + kClosingMargin) {
      // Taken out and cleared before it is carried out, so a later run can't do it twice.
      ClosingAction action = std::move(*s.pending_transfer);
      s.pending_transfer.reset();
      if (auto* end = std::get_if<closing::End>(&action)) {
        request_end(s, end->status, std::nullopt, end->reason);
        return std::nullopt;
      }
      // Anything but an End must be a Transfer here; std::get throws otherwise.
      return std::get<closing::Transfer>(std::move(action));
    }
    return std::nullopt;
  }

  const auto& adv = s.agent.advanced;
  // Measured from the start of the call, whoever is speaking.
  if (whole_seconds(now - s.started) >= static_cast<std::int64_t>(adv.max_duration_s)) {
    session_end_call(s, CallStatus::hangup,
                     end_reason_make(EndReasonKind::max_duration, fmt::format("{} s", adv.max_duration_s)), true);
    return std::nullopt;
  }

  // Silence is judged only when nothing is under way: a reply, a transcription, speech on either
  // side, a pause or unsent digits would each make the idle time misleading.
  if (s.voice_input && !s.reply && s.transcriptions_in_flight == 0 && !v.detector.in_utterance && speech_played(s) &&
      !v.pause && !v.keypad) {
    silence_rules(s, now);
  }
  return std::nullopt;
}

// Announces the transfer, awaits it, then requests the end on every path. The session is held by
// reference across the wait and must outlive it.
boost::asio::awaitable<void> closing_transfer_run(CallSession& s, closing::Transfer transfer) {
  session_call_state(s, CallPhase::transferring, transfer.note);
  Status outcome = Status();
  if (s.transport) {
    outcome = co_await s.transport->transfer(transfer.target);
  } else {
    outcome = app_error_with_message(codes::internal, i18n::tr(kNoTransport));
  }
  // A rescue is a transfer made because the agent couldn't answer; it has its own notification and
  // keeps the earlier failure in the end request.
  const bool rescued = transfer.reason.kind == EndReasonKind::rescued;
  const std::string failure = s.failure ? s.failure->error.message : std::string();
  if (outcome) {
    if (rescued) {
      s.env.host->notify(NotifyKind::error, i18n::tr(kRescueTitle),
                         i18n::tr(kRescueBody, s.agent.name, transfer.reason.detail.value_or(""),
                                  phone_mask(transfer.target)));
      request_end(s, CallStatus::transferred,
                  s.failure ? std::optional<std::string>(failure) : std::nullopt, transfer.reason);
    } else {
      // A note "billing" becomes ": billing" right after the number; without a note the text stops
      // at the number.
      std::string note = transfer.note ? ": " + *transfer.note : std::string();
      s.env.host->notify(NotifyKind::transfer, i18n::tr(kTransferTitle),
                         i18n::tr(kTransferBody, s.agent.name, phone_mask(transfer.target), note));
      request_end(s, CallStatus::transferred, std::nullopt, transfer.reason);
    }
    co_return;
  }
  // After a failed rescue the note names both errors: the one that led to it and the transfer's
  // own.
  std::string note = rescued ? i18n::tr(kRescueFailed, failure, outcome.error().message)
                             : i18n::tr(kTransferFailed, outcome.error().message);
  if (rescued) log::warn(kModule, "apel {}: {}", s.call_id, note);
  request_end(s, CallStatus::error, note, end_reason_make(EndReasonKind::error, note));
}

// With a goodbye to say, the end isn't requested here: it travels with the scripted line as its
// closing action.
void session_end_call(CallSession& s, CallStatus status, CallEndReason reason, bool skip_goodbye) {
  std::string goodbye = session_goodbye(s);
  // Logged first, because the reason is moved away on both paths below.
  log::info(kModule, "apel {}: motorul încheie apelul — {}", s.call_id, end_reason_text(reason));
  // With a goodbye but no voice output, skip_goodbye true ends at once and false still starts the
  // line. With voice output the flag changes nothing.
  if (goodbye.empty() || (skip_goodbye && !s.voice_output)) {
    request_end(s, status, std::nullopt, std::move(reason));
    return;
  }
  scripted_line_start(s, std::move(goodbye), closing::End{status, std::move(reason)},
                      static_cast<std::uint8_t>(SegmentKind::scripted));
}

void session_dtmf_flush(CallSession& s) {
  if (!s.voice.keypad) return;
  KeypadBuffer buffer = std::move(*s.voice.keypad);
  // The buffer is detached before the turn begins, so the same digits can't be sent again by a
  // later flush.
  s.voice.keypad.reset();
  if (buffer.digits.empty()) return;
  // The template is chosen while running, hence fmt::runtime. Digits 123 with index 1 give "[The
  // caller pressed on the keypad: 123]".
  std::string line = fmt::format(fmt::runtime(by_session_language(kKeypadLine, s.language_index)), buffer.digits);
  // The turn carries both the time of the first digit and that of the last.
  caller_turn_begin(s, std::move(line), std::nullopt, buffer.first_ms, std::nullopt, buffer.last);
}

std::string session_context_quote(const CallSession& s) {
  // The quote repeats what was said and ends up in the end reason, so this privacy setting leaves
  // it empty.
  if (s.agent.privacy.no_personal_data) return {};
  std::optional<std::string> agent, caller;
  {
    // The texts are copied inside this scope and the lock is released before they are cut and
    // formatted. A poisoned state counts as having no texts.
    auto guard = s.live_state->lock();
    if (!guard.poisoned()) {
      agent = guard->last_agent_text;
      caller = guard->last_caller_text;
    }
  }
  auto cut = [](const std::optional<std::string>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    return quote_trim_cut(*t);
  };
  agent = cut(agent);
  caller = cut(caller);
  // Uses whichever lines exist; with neither, the result is empty and the reason stands without a
  // quote.
  if (agent && caller) return i18n::tr(kQuoteBoth, *agent, *caller);
  if (agent) return i18n::tr(kQuoteAgent, *agent);
  if (caller) return i18n::tr(kQuoteCaller, *caller);
  return {};
}

// The early returns leave one situation: the caller's turn has ended, no filler was played, the
// line is quiet, and an unscripted reply is being prepared with no audio yet.
void session_filler_check(CallSession& s) {
  VoiceState& v = s.voice;
  if (!s.caller_turn_end || s.filler_played) return;
  if (v.fillers.empty()) return;
  if (v.pause || s.pending_transfer || v.detector.in_utterance || !v.playout.drained()) return;
  if (!s.reply || s.reply->scripted || s.reply->audio_started) return;
  if (s.tool_started && v.tool_filler_suppressed) return;
  const runtime::TimePoint now = s.clock().now();
  // While the reply is being held back, a filler would break the hold.
  if (s.reply_hold_until && now < *s.reply_hold_until) return;
  if (s.reply->overtaken_at_ms && v.turn_facts.count(*s.reply->overtaken_at_ms)) return;

  const auto& conv = s.agent.advanced.conversation;
  // The wait runs from the latest of the event, the end of the hold and the caller's last speech.
  // With a turn end at 10.0 s, a hold until 10.4 s and a delay of 700 ms, the filler is due at
  // 11.1 s.
  auto latest = [&](runtime::TimePoint t) {
    if (s.reply_hold_until && *s.reply_hold_until > t) t = *s.reply_hold_until;
    if (s.caller_speech_end > t) t = s.caller_speech_end;
    return t;
  };
  bool tool_case = conv.fillers_for_tools && s.tool_started && v.tool_filler_allowed;
  bool due = false;
  if (tool_case && now - latest(*s.tool_started) >= std::chrono::milliseconds(600)) due = true;
  // The reply rule can still make a filler due when the tool wait hasn't run out. With a 900 ms
  // delay and a tool started 500 ms after the turn end, it is due at 900 ms, before the tool's
  // 1100 ms.
  if ((!tool_case || !due) && conv.fillers_for_replies &&
      now - latest(*s.caller_turn_end) >= std::chrono::milliseconds(conv.filler_after_ms)) {
    due = true;
  }
  if (!due) return;
  // The preferred kind follows the tool case, not the wait that ran out; the other kind is tried
  // only when the first yields nothing.
  std::string first = tool_case ? "tool" : "reply";
  std::string second = tool_case ? "reply" : "tool";
  auto index = filler_pick(s, first);
  if (!index) index = filler_pick(s, second);
  if (!index) return;
  // The log counts from the caller's turn end, even when the wait started later.
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *s.caller_turn_end).count();
  log::info(kModule, "apel {}: umplutură ({} ms de la finalul replicii clientului)", s.call_id, since);
  filler_play(s, *index);
}

}  // namespace corvane::engine
