/*
 * Decides what each final transcript does to the conversation: start a caller turn, cut the agent
 * off, let it resume, or nothing. `transcript_handle` is the entry; it drops superseded
 * transcriptions, judges how clear the text is, and combines it with the facts the audio path
 * stored under the utterance's start and with any held fragment. Speech over the agent first opens
 * a pause that keeps the queued audio; `agent_resume` rewinds and goes on, `barge_in_interrupt`
 * discards the rest and trims the history. The pause counts its utterances still being
 * transcribed, and each outcome must give its place back before the pause can end as a false one.
 */
#include "engine/session/turn_taking.hpp"

#include <array>
#include <cmath>
#include <sstream>

#include "engine/session/lifecycle.hpp"
#include "engine/session/voice_out.hpp"
#include "util/plausibility.hpp"
#include "engine/turn/phrases.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kVoiceTalkingOver, "engine/session.talking_over", "Clientul vorbește peste agent",
             "Caller is talking over the agent", "Il chiamante parla sopra l'agente",
             "Quien llama habla por encima del agente");
CORVANE_TEXT(kVoiceInterrupted, "engine/session.caller_interrupted", "Clientul a întrerupt", "Caller interrupted",
             "Il chiamante ha interrotto", "Quien llama ha interrumpido");
CORVANE_TEXT(kVoiceResumes, "engine/session.agent_resumes", "Agentul reia", "Agent resumes", "L'agente riprende",
             "El agente retoma");

namespace {

constexpr char kModule[] = "engine/session";
// Measured between utterance starts: a fragment held from 10000 ms can still join a line that
// starts at 18000 ms, not one at 18001.
constexpr std::uint64_t kFragmentWindowMs = 8000;
constexpr std::uint64_t kForgetFactsMs = 120000;

// Indexed by the language index, 0 to 3. `history_truncate_interrupted` also looks for this text
// at the end of a message to tell that it was already cut.
constexpr std::array<std::string_view, 4> kCutMarker = {
    "[întrerupt de client; restul nu s-a auzit]", "[interrupted by the caller; the rest was not heard]",
    "[interrotto dal chiamante; il resto non è stato sentito]", "[interrumpido por quien llama; el resto no se oyó]"};

enum class Clarity { clear, no_speech, unclear };

const char* verdict_name(TranscriptVerdict v) {
  switch (v) {
    case TranscriptVerdict::low_confidence:
      return "LowConfidence";
    case TranscriptVerdict::foreign_letters:
      return "ForeignScript";
    case TranscriptVerdict::repetitive:
      return "Repetitive";
    default:
      return "";
  }
}

// Tells whether the primary link answered, which picks the latency list the transcription time
// goes to.
bool same_link(const LinkIdentity& a, const StageConfig& b) {
  return a.provider == b.provider && a.model == b.model && a.local == (b.kind == StageKind::local) &&
         a.variant == b.voice;
}

// The caller turn path of a clear line (`llm_text`: what the model gets
// instead of the line).
void caller_turn_path(CallSession& s, std::string text, std::uint64_t start_ms, std::uint32_t stt_ms,
                      std::optional<std::string> llm_text = std::nullopt) {
  // The hold is settled before the turn begins and before `text` is moved away. With high
  // patience, speech that ended at second 10 holds the reply until 12.3, otherwise until 11.6. A
  // line that is not dictation clears the hold left by an earlier one.
  auto patience = s.agent.advanced.conversation.dictation_patience;
  if (patience != DictationPatience::off) {
    s.caller_dictating = turn_is_dictating(text);
    if (s.caller_dictating) {
      auto hold = std::chrono::milliseconds(patience == DictationPatience::high ? 2300 : 1600);
      s.reply_hold_until = s.caller_speech_end + hold;
    } else {
      s.reply_hold_until.reset();
    }
  } else {
    s.caller_dictating = false;
    s.reply_hold_until.reset();
  }
  caller_turn_begin(s, std::move(text), std::move(llm_text), start_ms, stt_ms);
}

// The line itself carries a "(?)" while the model gets a marker text in its place. The dictation
// hold is left as it was, since this does not go through `caller_turn_path`.
void unclear_turn(CallSession& s, const std::string& text, TranscriptVerdict verdict, std::uint64_t start_ms,
                  std::uint32_t stt_ms) {
  log::info(kModule, "apel {}: replică neclară ({}), agentul cere repetarea", s.call_id, verdict_name(verdict));
  caller_turn_begin(s, text + " (?)", unclear_transcript_marker(text, s.language_index), start_ms, stt_ms);
}

void no_speech(CallSession& s, const std::string& text) {
  if (!text.empty()) log::debug(kModule, "apel {}: transcriere ignorată (halucinație pe zgomot)", s.call_id);
  listen_if_idle(s);
}

// Goes back to listening when nothing else is under way; a reply, a running transcription or
// audible agent speech keeps the present phase.
void listening_if_quiet(CallSession& s) {
  if (!s.reply && s.transcriptions_in_flight == 0 && !agent_audible(s)) session_call_state(s, CallPhase::listening);
}

// The history ends with the line of the caller turn that started at
// `start_ms`.
bool first_part_line(const CallSession& s, std::uint64_t start_ms) {
  // The index check makes sure nothing was appended after that line, because `carried_on_turn`
  // pops the last message on the strength of this answer.
  const auto& line = s.last_caller_line;
  return line && line->at_ms == start_ms && line->index + 1 == s.history.size() &&
         s.history.back().role == ChatRole::user;
}

// Whether the utterance took its place in the barge-in pause now open (the
// pause by when it opened): only then does its outcome count for that pause.
bool holds_place(const VoiceState& v, const std::optional<runtime::TimePoint>& place) {
  return place && v.pause && v.pause->opened == *place;
}

// The rest of a sentence that a stall of the network cut after the turn
// ended on the clock: a caller turn, never a confirmation nor a false
// interruption. While the answer to the first part has not been heard, the
// model gets the two parts as the one line they are (the unheard answer is
// dropped by the new turn). Once that answer has begun to be heard, the rest
// is a line of its own after it, as is the rest of a first part that left
// no line (no speech, a confirmation or an unclear line over the agent):
// the history keeps the order things were said and heard. A pause the rest
// held no place in is not its to end: other words of the caller's decide it.
void carried_on_turn(CallSession& s, const TurnAudioFacts& facts, std::string text, Clarity clarity,
                     TranscriptVerdict verdict, std::uint64_t start_ms, std::uint32_t stt_ms) {
  VoiceState& v = s.voice;
  const bool in_pause = holds_place(v, facts.pause_place);
  // The place is given back before the outcome is acted on: `barge_in_false` resumes the agent
  // only once this count is zero. The check keeps the unsigned count from wrapping.
  if (in_pause && v.pause->transcribing > 0) --v.pause->transcribing;
  if (clarity == Clarity::no_speech) {
    if (in_pause) {
      barge_in_false(s, "fără vorbire clară");
    } else {
      no_speech(s, text);
    }
    return;
  }
  std::optional<std::string> whole;
  const bool answer_heard = s.reply && s.reply->audio_started;
  if (facts.carries_on == CarriesOn::joined && !answer_heard && first_part_line(s, facts.carried_from_ms)) {
    // Built from what the model was given for the first part, which may differ from the caller's
    // line. The old message is then removed, or the first part would stand in the history twice.
    whole = s.history.back().content + " " + (clarity == Clarity::unclear ? text + " (?)" : text);
    s.history.pop_back();
  } else if (v.pause || agent_audible(s) || answer_heard) {
    caller_interrupted(s);
  }
  log::info(kModule, "apel {}: restul replicii după oprirea rețelei ({})", s.call_id,
            whole ? "alăturat primei părți" : "replică nouă");
  // An unclear rest that was joined does not ask for a repeat: the first part gives it context, so
  // it goes on as a normal turn with "(?)" at its end.
  if (clarity == Clarity::unclear && !whole) {
    unclear_turn(s, text, verdict, start_ms, stt_ms);
    return;
  }
  caller_turn_path(s, clarity == Clarity::unclear ? text + " (?)" : std::move(text), start_ms, stt_ms,
                   std::move(whole));
}

}  // namespace

bool agent_audible(const CallSession& s) {
  const Playout& p = s.voice.playout;
  return !p.paused && p.played < p.samples.size();
}

// The map is ordered by start, so its last key is the newest: with 300000 ms there, entries before
// 180000 go. The window is added to the old start rather than taken from the newest, which would
// wrap early in a call.
void turn_facts_prune(VoiceState& v) {
  if (v.turn_facts.empty()) return;
  std::uint64_t newest = v.turn_facts.rbegin()->first;
  std::erase_if(v.turn_facts, [&](const auto& e) { return e.first + kForgetFactsMs < newest; });
}

std::optional<std::uint64_t> caller_words_pending(const CallSession& s, std::uint64_t at_ms, bool later) {
  std::optional<std::uint64_t> found;
  // (Facts whose transcript never came wait nothing once none is in flight.)
  if (s.transcriptions_in_flight == 0) return found;
  // Starts come in rising order and a later match overwrites an earlier one, so the newest is
  // returned. With facts at 1000, 4000 and 9000 and `at_ms` 4000, `later` gives 9000 and otherwise
  // 1000; the turn itself never matches.
  for (const auto& [start, facts] : s.voice.turn_facts) {
    if ((later ? start <= at_ms : start >= at_ms) || (!facts.confirmed && facts.carries_on == CarriesOn::no)) continue;
    found = start;
  }
  return found;
}

bool transcription_superseded(CallSession& s, std::uint64_t seq) {
  VoiceState& v = s.voice;
  auto it = v.superseded.find(seq);
  if (it == v.superseded.end()) return false;
  const std::optional<runtime::TimePoint> place = it->second;
  // Erased on first sight, so a number is reported as superseded once.
  v.superseded.erase(it);
  if (holds_place(v, place) && v.pause->transcribing > 0) {
    --v.pause->transcribing;
    // The whole sentence, already heard out, did not take the turn.
    if (v.pause->transcribing == 0 && !v.detector.in_utterance) agent_resume(s);
  }
  listening_if_quiet(s);
  return true;
}

void transcript_handle(CallSession& s, event::Transcript t) {
  VoiceState& v = s.voice;
  // Time and usage are recorded ahead of the superseded check: a transcription whose text is
  // dropped was still made and still counts.
  if (v.stt) {
    StageConfig primary = fallback_primary_identity(*v.stt);
    auto& list = same_link(t.link, primary) ? s.stt_ms_primary : s.stt_ms_backup;
    list.push_back({t.transcription_ms, s.clock().now()});
    v.stt_usage.push_back(SttUsage{t.link, t.audio_ms});
  }
  if (transcription_superseded(s, t.utterance_seq)) {
    log::debug(kModule, "apel {}: transcrierea primei părți a replicii e înlocuită de cea întreagă", s.call_id);
    return;
  }
  std::string text(util::trim(t.text));
  std::uint8_t language = s.agent.languages.empty() ? s.language_index : 4;
  TranscriptVerdict verdict = transcript_plausibility(text, static_cast<std::uint8_t>(t.source_kind), t.score,
                                                      static_cast<std::uint32_t>(t.tokens), language);
  Clarity clarity = verdict == TranscriptVerdict::clear       ? Clarity::clear
                    : verdict == TranscriptVerdict::no_content ? Clarity::no_speech
                                                                : Clarity::unclear;

  TurnAudioFacts facts;
  std::uint64_t start_ms = t.utterance_start_ms;
  // Looked up by the transcript's own start, before a held fragment can move `start_ms` back.
  // Without an entry the defaults apply and the line is handled as an ordinary turn.
  if (auto it = v.turn_facts.find(start_ms); it != v.turn_facts.end()) {
    facts = it->second;
    v.turn_facts.erase(it);
  }
  std::uint32_t speech_ms = facts.speech_ms;

  // A held 400 ms fragment from 10000 ms and a clear 900 ms line at 15000 become one line from
  // 10000 with 1300 ms of speech, which may then be long enough to interrupt. An unclear or empty
  // transcript puts the fragment back for a later line.
  if (v.held) {
    HeldFragment held = std::move(*v.held);
    v.held.reset();
    if (start_ms > held.start_ms + kFragmentWindowMs) {
      // Too old to belong to this line.
    } else if (clarity == Clarity::clear && !text.empty()) {
      text = held.text + " " + text;
      start_ms = held.start_ms;
      speech_ms += held.speech_ms;
    } else {
      v.held = std::move(held);
    }
  }

  // While a transfer is pending, words go straight into a caller turn, past the rules on
  // interruptions and dictation.
  if (s.pending_transfer) {
    if (clarity == Clarity::no_speech) return;
    caller_turn_begin(s, clarity == Clarity::unclear ? text + " (?)" : text, std::nullopt, start_ms,
                      t.transcription_ms);
    return;
  }

  // Must come before the switch below, which could take the rest of a sentence for a mere
  // confirmation.
  if (facts.carries_on != CarriesOn::no) {
    carried_on_turn(s, facts, std::move(text), clarity, verdict, start_ms, t.transcription_ms);
    return;
  }

  switch (facts.barge) {
    case BargeState::none:
      if (clarity == Clarity::clear) {
        caller_turn_path(s, std::move(text), start_ms, t.transcription_ms);
      } else if (clarity == Clarity::unclear) {
        unclear_turn(s, text, verdict, start_ms, t.transcription_ms);
      } else {
        no_speech(s, text);
      }
      return;
    case BargeState::shielded:
      if (clarity == Clarity::clear) {
        if (turn_is_ack_or_greeting(text)) {
          log::info(kModule, "apel {}: „{}” peste salut, fără răspuns separat", s.call_id, session_log_words(s, text));
          listening_if_quiet(s);
          return;
        }
        caller_turn_path(s, std::move(text), start_ms, t.transcription_ms);
      } else if (clarity == Clarity::unclear && facts.began_in_greeting) {
        log::info(kModule, "apel {}: replică neclară înainte / în timpul salutului, fără răspuns separat", s.call_id);
        // Saved as a turn of the call but not begun as one, so it asks for no reply.
        TurnMeta meta;
        meta.stt_ms = t.transcription_ms;
        session_turn_save(s, TurnRole::caller, text + " (?)", start_ms, std::move(meta));
        listening_if_quiet(s);
      } else if (clarity == Clarity::unclear) {
        unclear_turn(s, text, verdict, start_ms, t.transcription_ms);
      } else {
        no_speech(s, text);
      }
      return;
    case BargeState::interrupted:
      break;
  }

  // Only the pause the utterance took its place in: another one opened
  // since is decided by the words of its own.
  const bool in_pause = holds_place(v, facts.pause_place);
  bool question = false;
  if (in_pause) {
    // Given back first, as the decisions below may end the pause when the count reaches zero.
    if (v.pause->transcribing > 0) --v.pause->transcribing;
    question = v.pause->question;
  }
  if (clarity == Clarity::clear) {
    // Exactly 600 ms is not enough without a stop word or a question. A back-channel follows the
    // question alone: 900 ms of it with none asked does not take the turn, 300 ms after a question
    // does. A confirmation or greeting that began in the greeting never does.
    bool worthy = speech_ms > 600 || turn_has_stop_word(text) || question;
    bool confirmation = facts.began_in_greeting && turn_is_ack_or_greeting(text);
    bool takes_turn = false;
    if (!confirmation) takes_turn = turn_is_backchannel(text) ? question : worthy;
    if (takes_turn) {
      // The agent is cut before the turn begins, so that its shortened line stands in the history
      // ahead of the caller's.
      if (v.pause || agent_audible(s) || (s.reply && s.reply->audio_started)) caller_interrupted(s);
      caller_turn_path(s, std::move(text), start_ms, t.transcription_ms);
      return;
    }
    // Kept only while another line may still come to join it. If the call below resumes the agent,
    // `agent_resume` drops it again.
    if (v.detector.in_utterance || s.transcriptions_in_flight > 0) v.held = HeldFragment{text, start_ms, speech_ms};
    if (in_pause) {
      barge_in_false(s, "confirmare „" + session_log_words(s, text) + "”");
    } else {
      listening_if_quiet(s);
    }
    return;
  }
  if (in_pause) {
    barge_in_false(s, "fără vorbire clară");
  } else {
    listening_if_quiet(s);
  }
}

void barge_in_pause(CallSession& s) {
  VoiceState& v = s.voice;
  playout_tick(s);
  bool question = playout_question_heard(v.playout);
  // The queued samples stay in the playout, which is what lets `agent_resume` go on from them. A
  // playout already paused is not counted a second time.
  if (!v.playout.paused) {
    v.playout.paused = true;
    ++v.playout.pause_count;
  }
  if (s.transport) s.transport->clear();
  auto now = s.clock().now();
  s.last_playout_end = now;
  v.agent_level = 0;
  v.mic.agent_paused = true;
  // The opening time is the pause's identity: utterances note it as their place, and `holds_place`
  // compares it, so outcomes from an earlier pause leave this one alone.
  v.pause = BargePause{now, 0, false, question};
  log::info(kModule, "apel {}: clientul vorbește peste agent: redarea e pe pauză{}", s.call_id,
            question ? " (după o întrebare)" : "");
  session_call_state(s, CallPhase::listening, i18n::tr(kVoiceTalkingOver));
}

void barge_in_interrupt(CallSession& s, std::string label) {
  VoiceState& v = s.voice;
  playout_tick(s);
  if (!v.playout.paused && s.transport) s.transport->clear();
  // Read before `playout_clear`, since the share heard is needed at the end to trim the history.
  const std::uint64_t queued = v.playout.samples.size();
  const std::uint64_t played = v.playout.played;
  playout_clear(v.playout);
  v.pause.reset();
  s.last_playout_end = s.clock().now();
  v.agent_level = 0;
  std::string so_far;
  if (s.reply) {
    // The text and its time are copied out before the reply is cancelled. A `first_text_ms` of 0
    // counts as not set and the present time is used.
    so_far = util::trim(s.reply->text_so_far);
    std::uint64_t at_ms = s.reply->first_text_ms ? s.reply->first_text_ms : s.elapsed_ms();
    reply_cancel(s);
    if (!so_far.empty()) {
      ChatMessage m;
      m.role = ChatRole::assistant;
      m.content = so_far + " …";
      s.history.push_back(m);
      TurnMeta meta;
      meta.interrupted = true;
      session_turn_save(s, TurnRole::agent, m.content, at_ms, std::move(meta));
    }
  }
  // The line being heard is already in the history (no reply, or one whose
  // text so far is all there, its end to come): it keeps what was heard.
  if (so_far.empty() && played < queued) {
    // With 40000 of 160000 samples played the fraction is 0.25. The condition above also rules out
    // a division by zero.
    history_truncate_interrupted(s.history, static_cast<double>(played) / static_cast<double>(queued),
                                 s.language_index);
  }
  session_call_state(s, CallPhase::listening, std::move(label));
}

void caller_interrupted(CallSession& s) {
  s.voice.mic.agent_paused = true;
  log::info(kModule, "apel {}: clientul a vorbit peste agent, restul replicii se renunță", s.call_id);
  barge_in_interrupt(s, i18n::tr(kVoiceInterrupted));
}

void barge_in_false(CallSession& s, std::string_view reason) {
  VoiceState& v = s.voice;
  if (!v.pause) return;
  log::info(kModule, "apel {}: întrerupere falsă ({})", s.call_id, reason);
  // While another utterance of the pause is being spoken or transcribed the agent stays paused,
  // and that one's outcome decides.
  if (v.pause->transcribing == 0 && !v.detector.in_utterance) agent_resume(s);
}

void agent_resume(CallSession& s) {
  VoiceState& v = s.voice;
  if (!v.pause) return;
  v.pause.reset();
  v.held.reset();
  std::uint64_t repeated_ms = 0;
  Playout& p = v.playout;
  if (p.paused) {
    p.paused = false;
    ++v.resume_count;
    // Played up to 80000 with a resume point of 64000, the agent repeats 16000 samples, 1000 ms.
    // `sent` goes back together with `played`, or the repeated part would count as already sent.
    std::uint64_t at = playout_resume_point(p);
    std::uint64_t from = std::min<std::uint64_t>(p.played, p.samples.size());
    repeated_ms = (from - at) * 1000 / 16000;
    p.played = at;
    p.sent = at;
    p.anchor.reset();
  }
  log::info(kModule, "apel {}: agentul reia replica (repetă {} ms)", s.call_id, repeated_ms);
  // The phase follows what is left: unheard audio, then a reply still being made, then listening,
  // unless a transcription is in flight.
  if (p.played < p.samples.size()) {
    session_call_state(s, CallPhase::speaking, i18n::tr(kVoiceResumes));
  } else if (s.reply) {
    session_call_state(s, CallPhase::thinking);
  } else if (s.transcriptions_in_flight == 0) {
    session_call_state(s, CallPhase::listening);
  }
  playout_tick(s);
}

void history_truncate_interrupted(std::vector<ChatMessage>& history, double fraction, std::uint8_t language) {
  // Blank assistant messages are passed over, so the cut lands on words that were spoken and
  // leaves at least one word to keep.
  auto it = std::find_if(history.rbegin(), history.rend(), [](const ChatMessage& m) {
    return m.role == ChatRole::assistant && !util::trim(m.content).empty();
  });
  if (it == history.rend()) return;
  std::string_view marker = kCutMarker[language <= 3 ? language : 0];
  std::string_view text = util::trim(it->content);
  // A message already cut stays as it is; a second interruption would otherwise count the marker's
  // words as speech.
  if (text.ends_with(marker)) return;
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  // Rounded up, so a word partly heard is kept: 0.25 of 10 words keeps 3. A fraction of 0 still
  // keeps one word.
  std::size_t keep = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(words.size())));
  keep = std::clamp<std::size_t>(keep, 1, words.size());
  std::string kept;
  for (std::size_t i = 0; i < keep; ++i) {
    if (i) kept += ' ';
    kept += words[i];
  }
  it->content = kept + " … " + std::string(marker);
  if (it->tool_calls.empty()) it->tool_call_id.reset();
}

}  // namespace corvane::engine
