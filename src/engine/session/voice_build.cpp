/*
 * Builds a call's speech-to-text and text-to-speech chains, fits them into the session, and later
 * closes the recording. The chains come first, since building them can fail and needs no session;
 * the setup step then moves them into the session's voice state, ties their switches to the
 * session's mailbox, and configures detector, playout and recording. The coroutines load the
 * speech model and the typing clip, both optional for the call. A chain that wasn't asked for
 * stays null, and later steps test the pointer rather than the flag.
 */
#include "engine/session/voice_build.hpp"

#include "engine/session/recording.hpp"
#include "engine/session/speech.hpp"
#include "engine/session/voice_out.hpp"
#include "engine/typing_sound/clip.hpp"
#include "engine/vad/model_async.hpp"
#include "base/log.hpp"
#include "base/path_inside.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {

namespace {

constexpr char kModule[] = "engine/session";

}  // namespace

// Each switch is sent through a fresh copy of the shared sender. The result of `try_send` is
// ignored, so a notice the mailbox doesn't take is lost without disturbing the chain that
// switched.
corvane::SwitchObserver voice_chain_observer(MailboxSender tx) {
  auto shared = std::make_shared<MailboxSender>(std::move(tx));
  return [shared](const FallbackSwitch& sw) {
    StageSwitchNotice n;
    n.stage = static_cast<std::uint8_t>(sw.stage);
    n.from = link_identity_of(sw.from);
    n.to = link_identity_of(sw.to);
    n.cause = sw.reason;
    n.code = sw.code;
    n.at = sw.at;
    MailboxSender copy = *shared;
    copy.try_send(MailboxItem(SessionEvent(event::StageSwitched{std::move(n)})));
  };
}

Result<VoiceChains> voice_chains_build(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                       const ProviderContext& ctx, const AgentInput& agent, std::uint8_t language,
                                       bool voice_input, bool voice_output) {
  VoiceChains out;
  if (voice_input) {
    auto stt = fallback_build_stt_chain_blocking(rt, agent.stt, agent.fallbacks, agent.fallback_local, language, hub,
                                                 ctx);
    // The first failure ends the build; a speech-to-text chain already made is released with `out`
    // if the text-to-speech one then fails.
    if (!stt) return std::move(stt).error();
    out.stt = std::move(stt).value();
  }
  if (voice_output) {
    auto tts = fallback_build_tts_chain_blocking(rt, agent.tts, agent.fallbacks, agent.fallback_local, language, hub,
                                                 ctx);
    if (!tts) return std::move(tts).error();
    out.tts = std::make_shared<TtsChain>(std::move(tts).value());
  }
  return out;
}

void voice_session_setup(CallSession& s, VoiceChains chains, bool record_calls) {
  VoiceState& v = s.voice;
  v.stt = std::move(chains.stt);
  v.tts = std::move(chains.tts);
  if (v.stt) fallback_set_observer(*v.stt, voice_chain_observer(s.events_tx));
  if (v.tts) fallback_set_observer(*v.tts->links, voice_chain_observer(s.events_tx));
  vad::vad_apply_sensitivity(v.detector, s.agent.advanced.vad_custom, s.agent.advanced.vad_sensitivity);
  // Set after the sensitivity, so the session's own end-of-turn value is the one that stands.
  v.detector.end_of_turn_ms = s.end_of_turn_ms;
  v.playout.paced = s.voice_input;

  const auto& privacy = s.agent.privacy;
  // `no_personal_data` wins over `record`: with both set, no file is created. Without a recorder
  // the pointer stays null and the call goes on.
  if (s.voice_input && privacy.record && record_calls && !privacy.no_personal_data) {
    auto path = path_inside(s.context->dirs().recordings, s.call_id + ".wav");
    if (!path) {
      log::warn(kModule, "înregistrare: {}", path.error().message);
      return;
    }
    auto made = audio::wav_recorder_create(*path);
    if (auto* rec = std::get_if<audio::WavRecorder>(&made)) {
      v.recording = std::make_shared<audio::WavRecorder>(std::move(*rec));
      // The batch's time origin is taken only once the file exists, so it is set exactly when
      // `recording` is.
      v.recording_batch.origin = s.clock().now();
    } else {
      log::warn(kModule, "înregistrare: {}", std::get<std::error_code>(made).message());
    }
  }
}

boost::asio::awaitable<void> voice_detector_load(CallSession& s) {
  if (!s.voice_input) co_return;
  auto path = s.env.host ? s.env.host->vad_model_path() : std::nullopt;
  if (!path) {
    log::warn(kModule, "apel {}: modelul {} lipsește; se folosește detectorul de voce pe energie", s.call_id,
              vad::kVadModelFileName);
    co_return;
  }
  // The threshold is read from the detector at this moment, so the detector settings have to be
  // applied before this coroutine runs.
  auto load = vad::vad_model_load_async(*s.env.rt, path->string(), s.voice.detector.silero_threshold);
  auto loaded = co_await std::move(load);
  if (!loaded) {
    log::warn(kModule, "apel {}: detectorul de vorbire Silero nu s-a încărcat ({}); se folosește detectorul pe energie",
              s.call_id, loaded.error().message);
    co_return;
  }
  vad::vad_attach_silero(s.voice.detector, std::move(loaded).value());
}

bool typing_sound_wanted(const CallSession& s) {
  return s.voice_input && s.voice_output && s.agent.advanced.conversation.typing_sound;
}

boost::asio::awaitable<void> voice_typing_prepare(CallSession& s) {
  if (!typing_sound_wanted(s)) co_return;
  auto op = typing_sound::typing_clip(*s.env.rt);
  std::shared_ptr<const typing_sound::TypingClip> clip = co_await std::move(op);
  s.voice.typing = typing_sound::typing_state_new(true, s.call_id, clip.get());
  s.voice.typing_clip = std::move(clip);
}

void voice_conversation_ready(CallSession& s) {
  filler_render_spawn(s);
  stt_stream_open(s);
}

boost::asio::awaitable<std::optional<std::string>> voice_recording_finish(CallSession& s) {
  // Both calls run while `s.voice.recording` is still set; taking the pointer first would leave
  // them no recorder to write to.
  recording_close_gap(s);
  recording_flush(s);
  auto rec = std::move(s.voice.recording);
  if (!rec) co_return std::nullopt;
  auto job = [rec]() -> std::optional<std::string> { return audio::wav_recorder_finish(std::move(*rec)); };
  if (s.writer) {
    auto slot = std::make_shared<std::optional<std::string>>();
    // Posting puts the finish behind every write already queued, and `drain` returns after it has
    // run, so `slot` is filled by then. If the job throws, the writer logs it and `slot` stays
    // empty, which gives no path. A refused post falls through to the blocking pool.
    if (s.writer->post([slot, job]() mutable { *slot = job(); })) {
      co_await s.writer->drain();
      co_return *slot;
    }
  }
  auto blocking = s.env.rt->spawn_blocking(std::move(job));
  co_return co_await std::move(blocking);
}

}  // namespace corvane::engine
