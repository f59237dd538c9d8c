/*
 * Drives one call's conversation, turning transport messages and worker events into saved turns,
 * model history, replies and phase changes. A caller turn is saved, appended to the history and
 * answered by a spawned reply task, whose events come back tagged with a generation number.
 * Segments, audio and the final records wait in the reply's pending list until reply_output_commit
 * releases them; history and playback change at that point, not on arrival. Closing has two steps:
 * pending_transfer holds a decided closing action while last words may still play, and pending_end
 * holds the recorded end of the call.
 */
#include "engine/session/lifecycle.hpp"

#include <array>

#include "db/turns.hpp"
#include "engine/languages/language_names.hpp"
#include "engine/redact.hpp"
#include "engine/session/prompt.hpp"
#include "engine/session/audio_in.hpp"
#include "engine/session/reply.hpp"
#include "engine/session/speech.hpp"
#include "engine/session/turn_taking.hpp"
#include "engine/session/voice_out.hpp"
#include "engine/turn/phrases.hpp"
#include "engine/util.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "models/call/live_events.hpp"
#include "models/results/text_helpers.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::engine {

// The variants run Romanian, English, Italian, Spanish, as in kBuiltinGoodbyes below.
CORVANE_TEXT(kCallLanguageDetail, "engine/session.call_language", "Limba apelului: {}", "Call language: {}",
             "Lingua della chiamata: {}", "Idioma de la llamada: {}");
CORVANE_TEXT(kStageSwitchedDetail, "engine/session.stage_switched", "Etapa {} a trecut pe rezervă ({})",
             "{} switched to backup ({})", "{} è passato alla riserva ({})", "{} ha pasado a la reserva ({})");
CORVANE_TEXT(kCallerKeptTalking, "engine/session.caller_kept_talking", "Clientul a continuat", "Caller kept talking",
             "Il chiamante ha continuato", "Quien llama ha seguido hablando");

namespace {

constexpr char kModule[] = "engine/session";

// session_goodbye indexes this directly with the result of language_index_of, so the entries must
// keep the order of those indices, and each index it can return needs a line here.
constexpr std::array<std::string_view, 4> kBuiltinGoodbyes = {
    "Vă mulțumim pentru apel. O zi bună!",
    "Thank you for calling. Have a nice day!",
    "Grazie per la chiamata. Buona giornata!",
    "Gracias por su llamada. ¡Que tenga un buen día!",
};

// The numbering is shared with stage_failure_handle and stage_first_link: 0 is speech to text, 2
// is speech synthesis, and 1 reaches the default as the language model.
std::string_view stage_name(std::uint8_t stage) {
  switch (stage) {
    case 0:
      return "STT";
    case 2:
      return "TTS";
    default:
      return "LLM";
  }
}

// The error's first sentence (cut at ". "), trailing dots removed, at most
// 120 characters.
std::string first_sentence(std::string_view message) {
  std::string_view s = message;
  // A dot without a space after it does not cut, so "code 4.5 failed" stays whole. "Wait... retry"
  // is cut at the third dot to "Wait..", and the loop below then strips it to "Wait".
  if (auto at = s.find(". "); at != std::string_view::npos) s = s.substr(0, at);
  std::string out(s);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return util::utf8_length(out) > 120 ? truncate_chars(out, 120) + "…" : out;
}

// Sends a turn straight to the host without storing it, for agents that keep no personal data and
// for a writer that refuses the job. A payload that cannot be built is logged and dropped, so the
// call itself goes on.
void emit_turn(const CallSession& s, const CallTurn& turn) {
  json::Value payload;
  try {
    payload = call_turn_payload(turn);
  } catch (const std::exception& e) {
    log::warn("events", "eveniment {}: {}", "call:turn", e.what());
    return;
  }
  s.env.host->emit("call:turn", std::move(payload));
}

// Dropping the reply also drops its uncommitted pending output. Events the aborted task had
// already sent are then stale in session_event_handle, since no reply or a newer generation is in
// place.
void clear_reply(CallSession& s) {
  if (s.reply) {
    s.reply->task.abort();
    s.reply.reset();
  }
}

ReplyStart reply_request_build(CallSession& s, std::optional<std::string> fixed_line) {
  ReplyStart r;
  // The counter moves on with each request, including scripted lines, so an event from an earlier
  // reply can be told apart by its number.
  r.generation = ++s.reply_counter;
  r.providers = s.providers;
  r.history = s.history;
  r.tool_set = s.tool_set;
  r.goodbye_text = session_goodbye(s);
  r.voice = session_locale_tag(s);
  r.language_code = s.language_code;
  r.language_index = s.language_index;
  r.fixed_line = std::move(fixed_line);
  r.agent_id = s.agent_id;
  r.transfer_number = s.agent.advanced.transfer_number;
  // The task gets its own immutable copy of the agent, so it does not depend on the session object
  // while it runs.
  r.agent = std::make_shared<const AgentInput>(s.agent);
  r.call_id = s.call_id;
  r.call_started = s.started;
  r.llm_chain = s.llm;
  r.events_tx = s.events_tx;
  r.context = s.context;
  r.rt = s.env.rt;
  r.transport = s.transport;
  r.temperature = s.agent.advanced.llm_temperature;
  // Without voice output the speech context stays null, which spawn_reply turns into has_speech =
  // false.
  if (s.voice_output) r.speech_ctx = s.voice.tts;
  r.language_ctx = s.language_state;
  if (s.voice.stt) r.stt_identity = link_identity_of(fallback_primary_identity(*s.voice.stt));
  return r;
}

void spawn_reply(CallSession& s, ReplyStart start, bool scripted, std::uint8_t kind) {
  ReplyInFlight in_flight;
  // The generation and the speech flag have to be read before start is moved into the task below.
  in_flight.generation = start.generation;
  in_flight.scripted = scripted;
  in_flight.segment_kind = kind;
  in_flight.has_speech = start.speech_ctx != nullptr;
  // The current language override is handed to the new task explicitly through the spawn options.
  in_flight.task = s.env.rt->spawn(reply_task_run(std::move(start)),
                                   runtime::SpawnOptions{runtime::current_language_override()});
  s.reply = std::move(in_flight);
}

void record_latency(std::vector<CallSession::LatencySample>& primary, std::vector<CallSession::LatencySample>& backup,
                    std::optional<std::uint32_t> ms, bool on_backup, runtime::TimePoint at) {
  // A reply that never reached this stage has no timing and adds no sample, which keeps a missing
  // value from counting as zero. Primary and backup samples stay in separate lists.
  if (!ms) return;
  (on_backup ? backup : primary).push_back({*ms, at});
}

// The call goes on in the language the reply switched to: its chains, its
// prompt material, a fresh live transcription and fillers in the new voice.
void language_switch_apply(CallSession& s, LanguageSwitchNote note) {
  VoiceState& v = s.voice;
  std::string old_code = s.language_code;
  s.language_code = note.code;
  // A code without a known index leaves the previous index in place.
  if (auto idx = language_index_of(s.language_code)) s.language_index = *idx;
  // Taken before note.stt is moved away below, because the pointer is null afterwards and the
  // stream would not be renewed for the new chain.
  bool new_stt = note.stt != nullptr;
  if (note.tts) {
    // Replaced chains are kept, oldest first: stage_first_link reads the front one to name the
    // chain the call started with.
    if (v.tts) s.replaced_tts.push_back(std::move(v.tts));
    v.tts = std::move(note.tts);
  }
  if (note.stt) {
    if (v.stt) s.replaced_stt.push_back(std::move(v.stt));
    v.stt = std::move(note.stt);
  }
  if (s.language_code != old_code) {
    // The system message is rewritten in place at the front of the history, so the conversation so
    // far is kept. A null tool set means the current tools stay in use.
    auto [prompt, tools] = reply_context_for_language(s.language_state->contexts, s.language_code);
    if (!s.history.empty() && s.history.front().role == ChatRole::system) s.history.front().content = std::move(prompt);
    if (tools) s.tool_set = std::move(tools);
  }
  if (v.stt && (new_stt || v.live_stream)) {
    // A live stream is not cut in the middle of an utterance: the flag leaves its renewal for
    // later. When the caller is silent it is closed and reopened at once, with the count of pushed
    // audio back at zero.
    if (v.detector.in_utterance) {
      v.renew_live_stream = true;
    } else {
      v.live_stream.reset();
      v.live_pushed = 0;
      stt_stream_open(s);
    }
  }
  // Fillers already rendered speak in the old voice, so they are thrown away and rendered again
  // after the chains have been swapped.
  v.fillers.clear();
  v.last_filler_text.reset();
  filler_render_spawn(s);
  std::string voice = "—";
  if (v.tts) {
    auto active = fallback_active_link(*v.tts->links);
    // The log names the model when the active link has no voice configured, and a dash when the
    // call has no speech chain.
    voice = active.config.voice.value_or(active.config.model);
  }
  log::info(kModule, "apel {}: limba apelului {} → {} (voce {})", s.call_id, old_code, s.language_code, voice);
  // The phase does not change here; the detail is what makes session_call_state publish an event
  // anyway.
  session_call_state(s, s.phase, i18n::tr(kCallLanguageDetail, lang_text_pick(s.language_code, s.ui_language())));
}

void handle_done(CallSession& s, TurnRecord& record) {
  std::string t(util::trim(record.spoken_text));
  // A reply that only called tools has no spoken text. It saves no agent turn and leaves the
  // closing state alone, but its message and tool results still enter the history below.
  if (!t.empty()) {
    if (s.reply && !s.reply->scripted) {
      // Closing is armed by a line that does not invite an answer, and only after the caller has
      // had at least one turn, so an opening line cannot arm it. The next caller turn disarms it
      // in caller_turn_begin.
      s.closing_armed = s.caller_turns >= 1 && !agent_line_invites_answer(t);
    }
    s.expected_answer = static_cast<std::uint8_t>(reply_expectation(t));
    auto now = s.clock().now();
    record_latency(s.llm_ms_primary, s.llm_ms_backup, record.first_output_ms, record.llm_on_backup, now);
    record_latency(s.tts_ms_primary, s.tts_ms_backup, record.first_audio_ms, record.tts_on_backup, now);
    TurnMeta meta;
    meta.llm_ms = record.first_output_ms;
    meta.tts_ms = record.first_audio_ms;
    session_turn_save(s, TurnRole::agent, t, record.at_ms, std::move(meta));
    ++s.agent_turns;
  }
  // The assistant message must come before its tool results: chat models match each result,
  // through tool_call_id, to a call made in the preceding assistant message.
  s.history.push_back(record.message);
  for (auto& run : record.tool_runs) {
    TurnMeta meta;
    meta.tool_name = run.call.name;
    meta.tool_args = run.call.arguments;
    // Only the saved record is shortened, to 2000 characters here and 300 in the visible line. The
    // history below gets the full result, so the model sees all of it.
    meta.tool_result = truncate_chars(run.result, 2000);
    meta.tool_ok = run.ok;
    session_turn_save(s, TurnRole::tool, run.call.name + " → " + truncate_chars(run.result, 300), record.at_ms,
                      std::move(meta));
    ChatMessage tool;
    tool.role = ChatRole::tool;
    tool.content = run.result;
    tool.tool_call_id = run.call.id;
    s.history.push_back(std::move(tool));
  }
  // The switch comes last, so this turn is saved and added to the history before the system
  // prompt, tools and voices change.
  if (record.language_switch && s.language_state) language_switch_apply(s, std::move(*record.language_switch));
}

void handle_final(CallSession& s, std::optional<ClosingRequest> closing) {
  // s.reply is gone from here on, which is why reply_output_commit returns straight after calling
  // this function.
  clear_reply(s);
  s.tool_started.reset();
  s.caller_turn_end.reset();
  s.last_caller_activity = s.clock().now();
  if (closing) {
    // The quote of the last lines: the agent's last words.
    std::string quote;
    for (auto it = s.history.rbegin(); it != s.history.rend(); ++it) {
      // Blank assistant messages are skipped, as left by a step that only called tools, so the
      // quote holds words that were actually composed.
      if (it->role == ChatRole::assistant && !util::trim(it->content).empty()) {
        quote = quote_trim_cut(it->content);
        break;
      }
    }
    CallEndReason reason =
        end_reason_make(closing->target ? EndReasonKind::transferred : EndReasonKind::agent_hangup, quote);
    // The reason is rebuilt without its quote for this line, which keeps the agent's words out of
    // the log.
    log::info(kModule, "apel {}: agentul încheie apelul — {}", s.call_id,
              end_reason_text(CallEndReason{reason.kind, std::nullopt}));
    if (closing->target) {
      s.pending_transfer = closing::Transfer{*closing->target, closing->note, reason};
    } else {
      s.pending_transfer = closing::End{CallStatus::resolved, reason};
    }
  }
  if (!s.pending_transfer) {
    // These are lines the caller said while a scripted line was running. They all join the history
    // in order and one reply answers them together.
    if (!s.deferred_caller_texts.empty()) {
      for (auto& text : s.deferred_caller_texts) {
        ChatMessage m;
        m.role = ChatRole::user;
        m.content = std::move(text);
        s.history.push_back(std::move(m));
      }
      s.deferred_caller_texts.clear();
      reply_start(s);
    } else if (s.transcriptions_in_flight == 0 && !s.voice.pause && !agent_audible(s)) {
      // While the reply's last audio still plays the call is speaking; the
      // playout tick turns it to listening once that audio has been heard.
      session_call_state(s, CallPhase::listening);
    }
    return;
  }
  // A paused agent is resumed before the phase turns to ending, as its remaining audio would
  // otherwise stay held back.
  if (s.voice.pause) agent_resume(s);
  session_call_state(s, CallPhase::ending);
  // Without voice output there is no goodbye left to play: the closing action
  // is carried out at once.
  if (!s.voice_output) {
    // The action is copied out first because end points into pending_transfer, which the reset
    // destroys. A transfer is not touched here and stays pending.
    if (auto* end = std::get_if<closing::End>(&*s.pending_transfer)) {
      auto action = *end;
      s.pending_transfer.reset();
      request_end(s, action.status, std::nullopt, action.reason);
    }
  }
}

}  // namespace

// ---- turn records, call state, goodbye ----

std::string session_log_words(const CallSession& s, std::string_view words) {
  // Checked first, so an agent with both privacy options set gets the words left out rather than
  // redacted.
  if (s.agent.privacy.no_personal_data) return "…";
  if (s.agent.privacy.redact_sensitive) return redact_personal_data(words);
  return std::string(words);
}

void session_turn_save(CallSession& s, TurnRole role, std::string text, std::uint64_t at_ms, TurnMeta meta) {
  // Redaction happens before anything else reads the text, so the live state, the stored row and
  // the event all carry the redacted version.
  if (s.agent.privacy.redact_sensitive) text = redact_personal_data(text);
  {
    // The lock is held just for the two text updates and released before the turn is queued. A
    // poisoned lock skips the live update, and the turn is still saved.
    auto guard = s.live_state->lock();
    if (!guard.poisoned()) {
      if (role == TurnRole::caller) guard->last_caller_text = text;
      if (role == TurnRole::agent) guard->last_agent_text = text;
    }
  }
  CallTurn turn;
  turn.call_id = s.call_id;
  turn.role = role;
  turn.text = std::move(text);
  turn.at_ms = static_cast<std::int64_t>(at_ms);
  turn.meta = std::move(meta);
  if (s.agent.privacy.no_personal_data) {
    emit_turn(s, turn);
    return;
  }
  auto db = s.context->db();
  auto host = s.env.host;
  // The job runs on the writer, possibly after this function has returned, so it captures what it
  // needs by value and does not refer to the session. It is mutable because the stored row
  // replaces its copy of the turn.
  bool queued = s.writer->post([db, host, turn]() mutable {
    db::NewTurn row{turn.role, turn.text, turn.at_ms, turn.meta};
    auto stored = db::db_turn_insert(*db, turn.call_id, row);
    if (stored) {
      turn = std::move(stored).value();
    } else {
      log::error(kModule, "motor: nu am putut salva replica: {}", stored.error().message);
      // A failed insert does not suppress the event: listeners still get the turn, with index 0.
      turn.idx = 0;
    }
    json::Value payload;
    try {
      payload = call_turn_payload(turn);
    } catch (const std::exception& e) {
      log::warn("events", "eveniment {}: {}", "call:turn", e.what());
      return;
    }
    host->emit("call:turn", std::move(payload));
  });
  // The job took a copy of the turn, so the original is still intact here when the writer refuses
  // it.
  if (!queued) emit_turn(s, turn);
}

void session_call_state(CallSession& s, CallPhase phase, std::optional<std::string> detail) {
  // A repeated phase with a detail does go through, which language and backup notices rely on.
  if (phase == s.phase && !detail) return;
  s.phase = phase;
  {
    auto guard = s.live_state->lock();
    // The shared phase is updated before the event leaves, so a listener that reads it on
    // receiving the event finds the new value. It also holds if building the payload fails.
    if (!guard.poisoned()) guard->phase = phase;
  }
  json::Value payload;
  try {
    payload = call_state_payload(CallStateEvent{s.call_id, phase, std::move(detail)});
  } catch (const std::exception& e) {
    log::warn("events", "eveniment {}: {}", "call:state", e.what());
    return;
  }
  s.env.host->emit("call:state", std::move(payload));
}

std::string session_goodbye(const CallSession& s) {
  // In a language other than the agent's base one, that language's own goodbye is tried first,
  // then the built-in line. In the base language a closing phrase is preferred, and
  // goodbye_message is the fallback.
  std::string_view agent_code = s.language_code;
  std::uint8_t agent_lang = prompt_text_language(s.agent.language);
  std::string_view base = agent_lang == 1 ? "en" : agent_lang == 2 ? "it" : agent_lang == 3 ? "es" : "ro";
  if (!s.agent.languages.empty() && agent_code != base) {
    for (const auto& p : s.agent.languages) {
      std::uint8_t pl = prompt_text_language(p.language);
      std::string_view code = pl == 1 ? "en" : pl == 2 ? "it" : pl == 3 ? "es" : "ro";
      if (code != agent_code) continue;
      std::string_view g = util::trim(p.goodbye_message);
      if (!g.empty()) return std::string(g);
      // The first entry for the language decides: if its goodbye is blank, later entries are not
      // searched and the built-in line is used.
      break;
    }
    if (auto idx = language_index_of(agent_code)) return std::string(kBuiltinGoodbyes[*idx]);
    return {};
  }
  std::vector<std::string_view> phrases;
  for (const auto& p : s.agent.advanced.closing_phrases) {
    std::string_view t = util::trim(p);
    if (!t.empty()) phrases.push_back(t);
  }
  if (!phrases.empty()) {
    std::uint64_t h = 0;
    // The phrase depends on the call id alone, so asking again during the same call gives the same
    // goodbye. For the id "ab" the hash is 97 * 31 + 98 = 3105, and with four phrases 3105 % 4 = 1
    // picks the second. Overflow just wraps, as the type is unsigned.
    for (unsigned char b : s.call_id) h = h * 31 + b;
    return std::string(phrases[h % phrases.size()]);
  }
  return std::string(util::trim(s.agent.advanced.goodbye_message));
}

std::optional<std::string> session_locale_tag(const CallSession& s) { return language_locale_tag(s.language_code); }

// ---- ending ----

void request_end(CallSession& s, CallStatus status, std::optional<std::string> note, CallEndReason reason) {
  // The live transcription is closed even when an end is already recorded and the rest of this
  // request is ignored.
  s.voice.live_stream.reset();
  if (s.pending_end) return;
  s.pending_end = EndRequest{status, std::move(note), std::move(reason)};
}

void session_remote_end(CallSession& s, EndReasonKind kind) {
  // The error state is set when the call is being handed over after a provider failure. If the leg
  // ends then, the call is recorded as an error with the failure's message, not as an ordinary
  // hangup.
  if (s.error_state) {
    s.pending_transfer.reset();
    std::string text = s.failure ? s.failure->error.message : std::string();
    request_end(s, CallStatus::error, text, end_reason_make(EndReasonKind::error, text));
    return;
  }
  // Moving from an optional leaves it engaged, so the reset is needed to really clear the pending
  // action.
  auto action = std::move(s.pending_transfer);
  s.pending_transfer.reset();
  if (action) {
    // An end already decided keeps its status: a caller who hangs up during the goodbye still
    // leaves the call resolved. A pending transfer does not count as such and falls through to a
    // hangup.
    if (auto* end = std::get_if<closing::End>(&*action)) {
      request_end(s, end->status, std::nullopt, end->reason);
      return;
    }
  }
  request_end(s, CallStatus::hangup, std::nullopt, CallEndReason{kind, std::nullopt});
}

// ---- messages and events ----

void session_transport_message(CallSession& s, TransportMessage message) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, transport::Text>) {
          std::string_view t = util::trim(m.text);
          if (t.empty()) return;
          s.last_caller_activity = s.clock().now();
          caller_turn_begin(s, std::string(t), std::nullopt, s.elapsed_ms(), std::nullopt);
        } else if constexpr (std::is_same_v<M, transport::OperatorHangup>) {
          std::string goodbye = session_goodbye(s);
          log::info(kModule, "apel {}: închis din aplicație", s.call_id);
          // The goodbye is spoken first and carries the end action with it. With a closing action
          // already pending, a hangup ends the call at once, so a second one cuts the goodbye
          // short.
          if (s.voice_output && !s.pending_transfer && !goodbye.empty()) {
            scripted_line_start(s, std::move(goodbye),
                                closing::End{CallStatus::hangup, CallEndReason{EndReasonKind::operator_hangup, {}}},
                                1);
          } else if (!s.pending_transfer) {
            request_end(s, CallStatus::hangup, std::nullopt, CallEndReason{EndReasonKind::operator_hangup, {}});
          } else {
            session_remote_end(s, EndReasonKind::operator_hangup);
          }
        } else if constexpr (std::is_same_v<M, transport::CallerHangup>) {
          session_remote_end(s, EndReasonKind::caller_hangup);
        } else if constexpr (std::is_same_v<M, transport::RemoteEnd>) {
          session_remote_end(s, m.kind);
        } else if constexpr (std::is_same_v<M, transport::MediaStarted>) {
          s.transport = std::move(m.transport);
        } else if constexpr (std::is_same_v<M, transport::Audio>) {
          session_audio_in(s, std::move(m));
        } else if constexpr (std::is_same_v<M, transport::Dtmf>) {
          session_dtmf_in(s, m.digits);
        }
        // A mark means nothing here.
      },
      message);
}

void session_event_handle(CallSession& s, SessionEvent event) {
  if (std::holds_alternative<event::Transcript>(event) || std::holds_alternative<event::SttFailed>(event)) {
    // Counted down before the event is handled, so the handlers below see only the other
    // transcriptions still running. The check keeps the count from going below zero.
    if (s.transcriptions_in_flight > 0) --s.transcriptions_in_flight;
  }
  if (auto* failed = std::get_if<event::SttFailed>(&event)) {
    // A failed partial transcription does not matter once a fuller one covers the same words, so
    // it is not treated as a stage failure. A waiting answer may now be due, though.
    if (transcription_superseded(s, failed->utterance_seq)) {
      log::info(kModule, "apel {}: transcrierea primei părți a replicii nu a mers ({}); contează cea întreagă",
                s.call_id, failed->error.message);
      caller_line_answer_if_due(s);
      return;
    }
    stage_failure_handle(s, std::move(failed->error), 0);
    return;
  }
  if (auto* sw = std::get_if<event::StageSwitched>(&event)) {
    const auto& n = sw->notice;
    s.switches.push_back(n);
    log::warn(kModule, "apel {}: {} a trecut pe rezervă {} ({})", s.call_id, stage_name(n.stage), n.to.provider,
              n.cause);
    // After speech to text moves to a backup, the live stream is closed and opened again, so that
    // it does not stay with the failed provider.
    if (n.stage == 0) {
      s.voice.live_stream.reset();
      stt_stream_open(s);
    }
    session_call_state(s, s.phase, i18n::tr(kStageSwitchedDetail, stage_name(n.stage), n.to.provider));
    return;
  }
  if (auto* t = std::get_if<event::Transcript>(&event)) {
    transcript_handle(s, std::move(*t));
    // This transcript may hold the earlier words that a waiting answer was held back for.
    caller_line_answer_if_due(s);
    return;
  }
  if (auto* clip = std::get_if<event::SpeechClip>(&event)) {
    speech_clip_handle(s, std::move(*clip));
    return;
  }
  auto* r = std::get_if<event::Reply>(&event);
  if (!r) return;
  bool stale = !s.reply || s.reply->generation != r->generation;
  // Usage is recorded before the staleness check, so work done for a cancelled reply is still
  // counted.
  if (auto* t = std::get_if<reply::LlmTiming>(&r->event)) {
    s.llm_usage.push_back(t->usage);
    return;
  }
  if (auto* t = std::get_if<reply::TtsTiming>(&r->event)) {
    s.tts_usage.push_back(t->usage);
    if (!stale) typing_sound::typing_sound_on_synthesized(s.voice.typing, r->generation);
    return;
  }
  if (stale) return;
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, reply::Phase>) {
          if (e.phase == CallPhase::tool) {
            typing_sound::typing_sound_note_tool(s.voice.typing, r->generation, e.detail.value_or(""),
                                                 s.clock().now());
            s.tool_started = s.clock().now();
            if (e.detail) voice_tool_phase(s, *e.detail);
            // The reply is checked again after voice_tool_phase, because the lines below read it.
            if (!s.reply) return;
          }
          if (s.voice.pause) return;
          // Thinking is not shown over audio the caller is still hearing, such as a filler, nor
          // once the reply's own audio has begun.
          if (e.phase == CallPhase::thinking && (agent_audible(s) || s.reply->audio_started)) return;
          session_call_state(s, e.phase, e.detail);
        } else if constexpr (std::is_same_v<E, reply::TextSoFar>) {
          // An empty text marks the first piece of a step. Done clears the text, so a further step
          // after tool calls records its own first time.
          if (s.reply->text_so_far.empty()) s.reply->first_text_ms = s.elapsed_ms();
          s.reply->text_so_far = e.text;
          std::string text = s.agent.privacy.redact_sensitive ? redact_personal_data(e.text) : e.text;
          s.env.host->emit("call:partial", call_partial_payload(CallPartialEvent{s.call_id, TurnRole::agent, text}));
        } else if constexpr (std::is_same_v<E, reply::Segment> || std::is_same_v<E, reply::Audio>) {
          if constexpr (std::is_same_v<E, reply::Segment>) {
            typing_sound::typing_sound_on_segment(s.voice.typing, r->generation);
          }
          // Output goes through the pending list even when it could play at once, which keeps
          // segments, audio and records in the order they were sent.
          s.reply->pending.push_back(std::move(e));
          playout_tick(s);
        } else if constexpr (std::is_same_v<E, reply::Done>) {
          typing_sound::typing_sound_on_done(s.voice.typing, r->generation);
          s.tool_started.reset();
          s.reply->text_so_far.clear();
          s.reply->pending.push_back(std::move(e));
          reply_output_commit(s);
        } else if constexpr (std::is_same_v<E, reply::Final>) {
          s.reply->pending.push_back(std::move(e));
          reply_output_commit(s);
        } else if constexpr (std::is_same_v<E, reply::Failed>) {
          stage_failure_handle(s, std::move(e.error), e.stage);
        }
      },
      r->event);
}

// ---- turns and replies ----

void caller_turn_begin(CallSession& s, std::string shown, std::optional<std::string> llm_text, std::uint64_t at_ms,
                       std::optional<std::uint32_t> stt_ms, std::optional<runtime::TimePoint> typed_end) {
  TurnMeta meta;
  meta.stt_ms = stt_ms;
  // Once closing is decided, a late line is saved for the record but neither counted as a turn nor
  // added to the history, and it gets no answer.
  if (s.pending_transfer) {
    log::info(kModule, "apel {}: replică sosită după decizia de închidere, fără răspuns", s.call_id);
    session_turn_save(s, TurnRole::caller, std::move(shown), at_ms, std::move(meta));
    return;
  }
  ++s.caller_turns;
  s.closing_armed = false;
  s.reprompt_count = 0;
  s.filler_played = false;
  s.tool_started.reset();
  if (s.voice_input) {
    // Digits typed after the last speech end the turn: the filler's wait
    // counts from the last key, not from a call start nobody spoke after.
    s.caller_turn_end = typed_end && *typed_end > s.caller_speech_end ? *typed_end : s.caller_speech_end;
  } else {
    s.caller_turn_end.reset();
  }
  // The model's text has to be taken before shown is moved into the saved turn on the next line.
  std::string for_model = llm_text ? std::move(*llm_text) : shown;
  session_turn_save(s, TurnRole::caller, std::move(shown), at_ms, std::move(meta));
  if (s.reply && !s.reply->scripted) {
    // The caller's new line replaces the reply: cut off when it was already
    // heard, dropped silently otherwise.
    if (s.reply->audio_started) {
      barge_in_interrupt(s, i18n::tr(kCallerKeptTalking));
    } else {
      clear_reply(s);
    }
  }
  // A scripted line is not interrupted by a new caller turn. The text waits, and handle_final
  // answers it when the line is over.
  if (s.reply && s.reply->scripted) {
    s.deferred_caller_texts.push_back(std::move(for_model));
    return;
  }
  ChatMessage m;
  m.role = ChatRole::user;
  m.content = std::move(for_model);
  // The history keeps the order things were said: a line whose transcript
  // came after that of the line said after it (still waiting for its
  // answer) goes before that one.
  auto& last = s.last_caller_line;
  // Example: the history has 5 messages, the last of them a caller line at index 4 said at 9000
  // ms. A transcript for 7000 ms is inserted at index 4, and the later line moves to index 5. The
  // line remembered as last stays the one said at 9000 ms.
  if (last && last->at_ms > at_ms && last->index + 1 == s.history.size()) {
    s.history.insert(s.history.begin() + std::ptrdiff_t(last->index), std::move(m));
    ++last->index;
  } else {
    s.history.push_back(std::move(m));
    last = CallSession::CallerLine{s.history.size() - 1, at_ms};
  }
  // Words said before this line are still being transcribed, so the answer waits to include them.
  // caller_line_answer_if_due starts it when they have arrived.
  if (caller_words_pending(s, last->at_ms, false)) {
    log::info(kModule, "apel {}: răspunsul așteaptă transcrierea cuvintelor spuse înainte", s.call_id);
    s.reply_waiting = true;
    return;
  }
  caller_line_reply_start(s);
}

void caller_line_reply_start(CallSession& s) {
  reply_start(s);
  // The caller's later words, still being transcribed, may take the turn:
  // the answer is not heard before they are.
  if (s.last_caller_line) {
    // The mark does not stop the reply from being prepared. It makes reply_output_commit hold the
    // output for as long as turn_facts has an entry for that time.
    if (auto later = caller_words_pending(s, s.last_caller_line->at_ms, true)) s.reply->overtaken_at_ms = *later;
  }
}

void caller_line_answer_if_due(CallSession& s) {
  if (!s.reply_waiting) return;
  // The wait is dropped when something else has taken over: a reply is running, closing is
  // decided, or the history no longer ends with a caller line.
  if (s.reply || s.pending_transfer || !s.last_caller_line || s.history.empty() ||
      s.history.back().role != ChatRole::user) {
    s.reply_waiting = false;
    return;
  }
  if (caller_words_pending(s, s.last_caller_line->at_ms, false)) return;
  caller_line_reply_start(s);
}

void listen_if_idle(CallSession& s) {
  if (!s.history.empty() && s.history.back().role == ChatRole::user && !s.reply) {
    // A caller line without a reply is answered only when no transcript is still due and the
    // playout has drained. Otherwise the check below decides whether the call is listening.
    if (!s.pending_transfer && s.transcriptions_in_flight == 0 && s.voice.playout.drained()) {
      reply_start(s);
      return;
    }
  }
  if (!s.reply && s.transcriptions_in_flight == 0 && !agent_audible(s)) session_call_state(s, CallPhase::listening);
}

void reply_cancel(CallSession& s) { clear_reply(s); }

void reply_start(CallSession& s) {
  // The old reply is dropped before the new request is built, so at most one reply is in flight.
  clear_reply(s);
  s.reply_waiting = false;
  ReplyStart start = reply_request_build(s, std::nullopt);
  session_call_state(s, CallPhase::thinking);
  spawn_reply(s, std::move(start), false, 2);
}

void scripted_line_start(CallSession& s, std::string text, std::optional<ClosingAction> closing,
                         std::uint8_t segment_kind) {
  clear_reply(s);
  // Recorded before the line is spoken, so caller turns arriving meanwhile get no answer and
  // handle_final ends the call after it. Without a closing action, one decided earlier stays in
  // place.
  if (closing) s.pending_transfer = std::move(closing);
  ReplyStart start = reply_request_build(s, std::move(text));
  spawn_reply(s, std::move(start), true, segment_kind);
}

void reply_output_commit(CallSession& s) {
  if (!s.reply || s.reply->pending.empty()) return;
  // The holds below apply only before any of the reply has been heard, and not to scripted lines.
  // Once audio has started, output is released as it comes. Held items stay in the list, and the
  // next tick tries again.
  if (!s.reply->audio_started && !s.reply->scripted) {
    if (s.reply_hold_until && *s.reply_hold_until > s.clock().now()) return;
    // The caller is talking and may still take the turn.
    if (s.voice.detector.in_utterance && s.agent.advanced.interruptible && !s.voice.pause && !agent_audible(s)) return;
    if (s.reply->overtaken_at_ms && s.voice.turn_facts.count(*s.reply->overtaken_at_ms)) return;
  }
  // The items are moved out first because the handlers below can destroy s.reply and its list with
  // it.
  auto items = std::move(s.reply->pending);
  s.reply->pending.clear();
  for (auto& item : items) {
    if (auto* done = std::get_if<reply::Done>(&item)) {
      if (done->record) handle_done(s, *done->record);
    } else if (auto* fin = std::get_if<reply::Final>(&item)) {
      handle_final(s, std::move(fin->closing));
      return;  // items after the end of the reply are dropped
    } else if (auto* seg = std::get_if<reply::Segment>(&item)) {
      voice_segment_open(s, std::move(seg->text), s.reply->segment_kind);
    } else if (auto* audio = std::get_if<reply::Audio>(&item)) {
      // The first audio makes this reply the one being heard: it lifts the hold and ends the waits
      // kept for tools and dictation. From then on a caller turn interrupts the reply instead of
      // silently dropping it.
      if (!s.reply->audio_started) {
        s.reply->audio_started = true;
        s.tool_started.reset();
        s.caller_dictating = false;
        s.reply_hold_until.reset();
      }
      voice_audio_queue(s, audio->samples);
    }
    // Opening a segment or queuing audio may leave no reply, so this is checked before the next
    // item reads it.
    if (!s.reply) return;
  }
}

bool playout_tick_idle(const CallSession& s) {
  const Playout& p = s.voice.playout;
  // A typing sound fading out after its reply still has samples to make.
  return !s.reply && p.samples.empty() && !p.paused && s.voice.typing.phase == typing_sound::TypingPhase::idle;
}

void playout_tick(CallSession& s) {
  // Committing comes first so that audio released in this tick can already be used by the playout
  // step after it.
  reply_output_commit(s);
  playout_audio_step(s);
  // The agent's audio has all been heard. With no reply left the call
  // listens again; with a reply still being prepared (a filler covered the
  // wait) it is thinking again. With a closing action recorded the call is
  // ending; with a caller line still being transcribed its transcript
  // decides; once a reply's own audio has started, gaps between its
  // sentences stay speaking.
  if (s.phase != CallPhase::speaking || s.pending_transfer || s.voice.pause || agent_audible(s)) return;
  if (s.reply) {
    if (!s.reply->scripted && !s.reply->audio_started && !s.tool_started)
      session_call_state(s, CallPhase::thinking);
  } else if (s.transcriptions_in_flight == 0) {
    session_call_state(s, CallPhase::listening);
  }
}

// The first link of a stage's chain; for speech, of the chain the call
// started with when a change of language replaced it.
static std::optional<LinkIdentity> stage_first_link(const CallSession& s, std::uint8_t stage) {
  // A language switch replaces the speech chains but not the model's, so only stages 0 and 2 look
  // at the replaced lists, whose front entry is the oldest.
  if (stage == 0) {
    const auto& first = s.replaced_stt.empty() ? s.voice.stt : s.replaced_stt.front();
    if (first) return link_identity_of(fallback_primary_identity(*first));
  } else if (stage == 1) {
    if (s.llm) return s.llm->primary_identity();
  } else if (stage == 2) {
    const auto& first = s.replaced_tts.empty() ? s.voice.tts : s.replaced_tts.front();
    if (first && first->links) return link_identity_of(fallback_primary_identity(*first->links));
  }
  return std::nullopt;
}

void stage_failure_handle(CallSession& s, AppError error, std::uint8_t stage) {
  log::warn(kModule, "apel {}: {}", s.call_id, error.message);
  // After a handover to the owner has begun, further failures are logged and change nothing, so
  // the first failure stays on record.
  if (s.error_state) return;
  s.failure = SessionError{error, stage, stage_first_link(s, stage)};
  bool phone = s.source == CallSource::twilio || s.source == CallSource::sip;
  // The handover is tried for carrier and SIP calls with no closing action decided. It also needs
  // a non-blank alert number and a transport able to transfer; failing any of these, the call ends
  // as an error below.
  if (phone && !s.pending_transfer) {
    Settings settings = s.env.host->settings();
    if (settings.alert_phone && !util::trim(*settings.alert_phone).empty()) {
      if (s.transport && s.transport->can_transfer()) {
        log::warn(kModule, "apel {}: robotul nu mai poate răspunde; apelul se redirecționează la proprietar",
                  s.call_id);
        // This flag makes session_remote_end record the call as an error if the leg ends during
        // the handover.
        s.error_state = true;
        clear_reply(s);
        s.voice.live_stream.reset();
        s.pending_transfer = closing::Transfer{std::string(util::trim(*settings.alert_phone)), std::nullopt,
                                               end_reason_make(EndReasonKind::rescued, first_sentence(error.message))};
        session_call_state(s, CallPhase::ending);
        return;
      }
      log::warn(kModule, "apel {}: transportul nu poate transfera; apelul nu poate fi redirecționat la proprietar",
                s.call_id);
    }
  }
  // request_end keeps the first end recorded, so a failure that arrives after the call has been
  // ended does not change its status.
  request_end(s, CallStatus::error, error.message, end_reason_make(EndReasonKind::error, error.message));
}

}  // namespace corvane::engine
