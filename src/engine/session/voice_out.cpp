/*
 * Carries the agent's voice from queued samples to the transport, the recording and the monitor,
 * and keeps the session's timing in step with it. Filler phrases are collected, synthesised by a
 * detached task and sent back as `SpeechClip` events; a tool call then picks one and queues it in
 * the same playout as the replies. The audio step drains that playout, mixing in the typing sound
 * and updating the phase. Samples are 16 kHz mono throughout, so 16 samples make a millisecond.
 */
#include "engine/session/voice_out.hpp"

#include <cmath>

#include "audio/resampler.hpp"
#include "engine/session/lifecycle.hpp"
#include "engine/session/prompt.hpp"
#include "engine/session/recording.hpp"
#include "engine/session/speech.hpp"
#include "engine/session/turn_taking.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "models/agent/advanced.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kVoiceFillerDetail, "engine/session.filler_detail", "Umplutură: {}", "Filler: {}", "Riempitivo: {}",
             "Relleno: {}");

namespace {

constexpr char kModule[] = "engine/session";

// Root mean square as a share of full scale: a block of constant 16384 gives 0.5. An empty block
// returns 0 before the division by its size.
float rms_level(const std::vector<std::int16_t>& v) {
  if (v.empty()) return 0;
  double sum = 0;
  for (auto x : v) sum += static_cast<double>(x) * x;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(v.size())) / 32768.0);
}

bool reply_audio_waiting(const CallSession& s) {
  if (!s.reply) return false;
  for (const auto& item : s.reply->pending)
    if (std::holds_alternative<reply::Audio>(item)) return true;
  return false;
}

// What the typing sound needs to know at this step.
typing_sound::TypingInputs typing_inputs(const CallSession& s, runtime::TimePoint now) {
  const VoiceState& v = s.voice;
  typing_sound::TypingInputs in;
  in.reply_in_flight = s.reply.has_value();
  in.reply_generation = s.reply ? s.reply->generation : 0;
  in.agent_audible = agent_audible(s);
  in.audio_pending = reply_audio_waiting(s);
  // Anything that suggests the caller is speaking, or that the agent should wait, holds the typing
  // sound. A `reply_hold_until` already in the past no longer counts.
  in.hold = v.detector.in_utterance || v.pause.has_value() || s.pending_transfer.has_value() ||
            s.transcriptions_in_flight > 0 || (s.reply_hold_until && *s.reply_hold_until > now);
  return in;
}

// Agent audio whose playing time has come: to the recording, and to the
// monitor's queue while someone listens.
void agent_audio_heard(CallSession& s, std::vector<std::int16_t> samples) {
  // The monitor reads the samples first, because the next line moves them into the recording.
  if (s.monitor) monitor_agent_audio(*s.monitor, samples);
  recording_agent_audio(s, std::move(samples));
}

}  // namespace

std::vector<std::string> filler_phrases_localize(const std::vector<std::string>& phrases, FillerKind kind,
                                                 std::uint8_t language) {
  // Language indexes run from 0 to 3; a higher one, such as 7, falls back to 0.
  const std::uint8_t target = language <= 3 ? language : 0;
  const auto builtin = kind == FillerKind::reply ? builtin_reply_fillers : builtin_tool_fillers;
  for (std::uint8_t l = 0; l < 4; ++l) {
    // The whole list is compared, so changing, adding or reordering a single phrase makes it a
    // custom list that is returned untouched.
    if (phrases == builtin(l)) return builtin(target);
  }
  return phrases;
}

std::vector<FillerItem> filler_items_collect(const CallSession& s) {
  std::vector<FillerItem> items;
  const auto& conv = s.agent.advanced.conversation;
  const std::vector<std::string>* reply_list = &conv.filler_phrases;
  const std::vector<std::string>* tool_list = &conv.tool_filler_phrases;
  bool preambles = true;
  // Once the call left the language it started in, the phrases come from
  // the profile of the language it speaks now.
  if (s.language_state && s.language_code != s.language_state->set.base_code) {
    const LanguageProfile* found = language_profile_find(s.language_state->set, s.language_code);
    // Without a profile for the current language nothing is rendered, rather than phrases in the
    // language the call has left.
    if (!found) return items;
    reply_list = &found->filler_phrases;
    tool_list = &found->tool_filler_phrases;
    // Preamble phrases come from the tool set and not from the profile, so they are skipped after
    // a language change.
    preambles = false;
  }
  if (conv.fillers_for_replies)
    for (auto& t : filler_phrases_localize(*reply_list, FillerKind::reply, s.language_index)) items.push_back({"reply", t});
  if (conv.fillers_for_tools)
    for (auto& t : filler_phrases_localize(*tool_list, FillerKind::tool, s.language_index)) items.push_back({"tool", t});
  if (preambles && s.tool_set) {
    for (const auto& [name, preamble] : s.tool_set->preambles) {
      if (preamble.mode != PreambleMode::exact) continue;
      for (const auto& t : preamble.phrases) items.push_back({name, t});
    }
  }
  return items;
}

void filler_render_spawn(CallSession& s) {
  if (!s.voice_input || !s.voice_output || !s.voice.tts) return;
  auto items = filler_items_collect(s);
  if (items.empty()) return;
  // The task gets copies and a shared chain, never a reference to the session, because it is
  // detached and may outlive it. The language code travels with it so that late clips can be
  // recognised.
  s.env.rt->spawn(filler_render_task(std::move(items), s.language_code, session_locale_tag(s), s.voice.tts,
                                     s.events_tx),
                  runtime::SpawnOptions{runtime::current_language_override()})
      .detach();
}

// Phrases are rendered one at a time and each is posted as soon as it is ready, so the first can
// be played while the rest are still being made. A phrase that fails is logged and skipped.
boost::asio::awaitable<void> filler_render_task(std::vector<FillerItem> items, std::string language_code,
                                                std::optional<std::string> locale, std::shared_ptr<TtsChain> chain,
                                                MailboxSender events) {
  runtime::Clock& clock = chain->links->runtime().clock();
  for (auto& item : items) {
    std::vector<AudioChunk> chunks;
    SynthesisOptions options;
    options.language = locale;
    options.sample_rate = 16000;
    // Named arguments: temporaries of a co_await expression are not safe here.
    AudioSink sink = [&chunks](AudioChunk c) { chunks.push_back(std::move(c)); };
    // The hour is counted anew for each phrase, from the moment its turn comes.
    std::optional<runtime::TimePoint> deadline = clock.now() + std::chrono::hours(1);
    auto op = speak_with_fallback(chain->links, item.text, options, deadline, std::move(sink));
    auto spoken = co_await std::move(op);
    if (!spoken) {
      log::warn(kModule, "umplutura „{}” nu s-a putut sintetiza: {}", item.text, spoken.error().message);
      continue;
    }
    // Seconds of audio at once: converted on the blocking pool, so that a
    // call's start never holds a network thread (and the other calls' ticks).
    auto convert = chain->links->runtime().spawn_blocking([&chunks] {
      std::vector<std::int16_t> samples;
      std::optional<audio::AudioResampler> resampler;
      std::uint32_t rate = 0;
      for (auto& c : chunks) {
        // A chunk with rate 0 is treated as rate 1, so the resampler never gets a zero. One
        // resampler serves consecutive chunks of equal rate and is replaced only when the rate
        // changes.
        std::uint32_t r = std::max<std::uint32_t>(c.sample_rate, 1);
        if (!resampler || rate != r) {
          resampler = audio::resampler_new(r, 16000);
          rate = r;
        }
        auto out = audio::resampler_process(*resampler, c.samples);
        samples.insert(samples.end(), out.begin(), out.end());
      }
      return samples;
    });
    std::vector<std::int16_t> samples = co_await std::move(convert);
    event::SpeechClip clip{item.text, std::move(samples), spoken.value(), language_code, item.key};
    events.try_send(MailboxItem(SessionEvent(std::move(clip))));
  }
}

void speech_clip_handle(CallSession& s, event::SpeechClip clip) {
  // Usage is booked before the language check, since the synthesis took place even if the clip is
  // then dropped as belonging to a language the call has left. The duration is in milliseconds:
  // 32000 samples / 16 = 2000.
  s.tts_usage.push_back(TtsUsage{clip.link, util::utf8_length(clip.text), clip.samples.size() / 16});
  if (clip.language_code != s.language_code) return;
  s.voice.fillers.push_back(FillerClip{std::move(clip.text), std::move(clip.samples), std::move(clip.key)});
}

std::optional<std::size_t> filler_pick(const CallSession& s, std::string_view key) {
  const auto& clips = s.voice.fillers;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < clips.size(); ++i)
    if (clips[i].key == key) candidates.push_back(i);
  if (candidates.empty()) return std::nullopt;
  const auto& last = s.voice.last_filler_text;
  std::size_t chosen = candidates.front();
  if (last) {
    // With candidates at indexes 2, 5 and 7, a last text matching 5 gives 7, and one matching 7
    // wraps round to 2. If no candidate has the last text, the first one stays chosen.
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (clips[candidates[k]].text == *last) {
        chosen = candidates[(k + 1) % candidates.size()];
        break;
      }
    }
  }
  // Reached with a repeat when there is a single candidate, or when the next one has the same
  // text.
  if (last && clips[chosen].text == *last) return std::nullopt;
  return chosen;
}

void filler_play(CallSession& s, std::size_t index) {
  VoiceState& v = s.voice;
  if (index >= v.fillers.size()) return;
  const FillerClip& clip = v.fillers[index];
  // While this flag is set, `voice_tool_phase` starts no further filler.
  s.filler_played = true;
  v.last_filler_text = clip.text;
  log::info(kModule, "apel {}: rostește „{}”", s.call_id, clip.text);
  playout_open_segment(v.playout, static_cast<std::uint8_t>(SegmentKind::filler), clip.text);
  playout_push(v.playout, clip.samples);
  session_call_state(s, s.phase, i18n::tr(kVoiceFillerDetail, clip.text));
  // Ticks the playout at once, so the filler doesn't wait for the next regular tick.
  playout_tick(s);
}

void voice_tool_phase(CallSession& s, const std::string& tool) {
  VoiceState& v = s.voice;
  // 0 means the tool isn't offered by the session's tool set, 1 that it is offered without an
  // exact preamble, 2 that it has one. Only kind 2 can play a clip here; the others just set the
  // two flags.
  int kind = 0;
  if (s.tool_set && s.tool_set->offers(tool)) {
    auto it = s.tool_set->preambles.find(tool);
    kind = it != s.tool_set->preambles.end() && it->second.mode == PreambleMode::exact ? 2 : 1;
  }
  v.tool_filler_allowed = kind == 1 && tool == "cauta_in_documente";
  v.tool_filler_suppressed = kind == 0 && tool != "cauta_localitate";
  if (kind != 2) return;
  auto now = s.clock().now();
  // No preamble is spoken over a pause, during a reply hold, or after another filler has been
  // played.
  if (s.filler_played || !s.voice_output || v.pause || (s.reply_hold_until && *s.reply_hold_until > now)) return;
  auto index = filler_pick(s, tool);
  // `filler_pick` refuses to repeat the last text, which rules out a tool with a single phrase on
  // its second call. Here a repeat is accepted, so the first clip with the tool's key is used.
  if (!index) {
    for (std::size_t i = 0; i < v.fillers.size(); ++i) {
      if (v.fillers[i].key == tool) {
        index = i;
        break;
      }
    }
  }
  if (index) filler_play(s, *index);
}

void voice_segment_open(CallSession& s, std::string text, std::uint8_t kind) {
  playout_open_segment(s.voice.playout, kind, std::move(text));
}

void voice_audio_queue(CallSession& s, const std::vector<std::int16_t>& samples) {
  Playout& p = s.voice.playout;
  // Audio that arrives before any segment was opened still needs one to belong to, so it gets a
  // reply segment with empty text.
  if (p.segments.empty()) playout_open_segment(p, static_cast<std::uint8_t>(SegmentKind::reply), "");
  playout_push(p, samples);
}

void playout_audio_step(CallSession& s) {
  VoiceState& v = s.voice;
  auto now = s.clock().now();
  PlayoutStep step = playout_advance(v.playout, now);
  // The typing sound first: its samples go out ahead of the agent's, and
  // its fade-out tail is mixed into the agent's blocks of this step.
  if (v.typing.enabled && v.typing_clip) {
    typing_sound::TypingOutput typed = typing_sound::typing_sound_mix(
        v.typing, *v.typing_clip, now, typing_inputs(s, now), step.to_send, step.played);
    if (!typed.ahead.empty() && s.transport) s.transport->send_audio(typed.ahead);
    if (!typed.due.empty()) agent_audio_heard(s, std::move(typed.due));
  }
  if (!step.to_send.empty()) {
    if (s.transport) s.transport->send_audio(step.to_send);
    v.agent_level = std::max(v.agent_level, rms_level(step.to_send));
    // A pending transfer keeps its own phase even though agent audio is still going out.
    if (s.phase != CallPhase::speaking && !s.pending_transfer) session_call_state(s, CallPhase::speaking);
  }
  if (!step.played.empty()) {
    agent_audio_heard(s, std::move(step.played));
    // Time in which the agent is heard counts as activity, so a silence measured from this point
    // starts only after the agent's speech.
    s.last_caller_activity = now;
  }
  Playout& p = v.playout;
  // While paused, the end moves along with the clock. With samples left it is a forecast: 8000
  // unplayed samples put it 500000 microseconds, half a second, ahead. Once all is played the last
  // value stands, and the buffer is cleared only when no reply is in flight that could still add
  // to it.
  if (p.paused) {
    s.last_playout_end = now;
  } else if (p.played < p.samples.size()) {
    s.last_playout_end = now + std::chrono::microseconds((p.samples.size() - p.played) * 1000000 / 16000);
  } else if (!s.reply && !p.samples.empty()) {
    playout_clear(p);
  }
}

void stt_stream_open(CallSession& s) {
  VoiceState& v = s.voice;
  if (!v.stt || s.agent.advanced.stt_tuning.denoise) return;
  ActiveLink<SpeechToText> link = fallback_active_link(*v.stt);
  TranscribeOptions options;
  options.model = link.config.model;
  options.language = session_locale_tag(s);
  // Without context text, the agent's name serves as the prompt.
  options.prompt = s.stt_context_text.empty() ? s.agent.name : s.stt_context_text;
  options.vocabulary = s.stt_terms;
  // The provider may return no stream; `live_stream` is then null and only the log line is
  // skipped.
  v.live_stream = link.provider->open_stream(options, 16000);
  v.live_pushed = 0;
  if (v.live_stream) log::info(kModule, "apel {}: transcriere în flux ({})", s.call_id, link.config.provider);
}

}  // namespace corvane::engine
