#pragma once
// The voice part of a call's build: the speech chains (built before the call
// row, so that a call whose voice cannot start leaves nothing behind), then
// the detector settings, the recording and the chains' observers once the
// session record exists; and the detector model, loaded on the blocking
// pool when the session task starts.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "engine/session/session.hpp"
#include "providers/fallback.hpp"

namespace corvane {
class ProviderHub;
}

namespace corvane::engine {

class TtsChain;

struct VoiceChains {
  std::shared_ptr<SttFallbackChain> stt;
  std::shared_ptr<TtsChain> tts;
};

// The speech-to-text chain with caller audio, the text-to-speech chain with
// agent speech. The first link's provider is made at once; backups are made
// when a switch reaches them (on the calling thread, like the language
// model chain of the build).
Result<VoiceChains> voice_chains_build(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                       const ProviderContext& ctx, const AgentInput& agent, std::uint8_t language,
                                       bool voice_input, bool voice_output);

// The observer of a speech chain: its switches reach the session as
// `StageSwitched`.
corvane::SwitchObserver voice_chain_observer(MailboxSender tx);

// Detector settings, chains with their observers, and the recording.
void voice_session_setup(CallSession& s, VoiceChains chains, bool record_calls);

// The detector's speech model (none installed or broken: the energy
// detector alone); then the filler rendering and the live stream once the
// conversation is prepared.
boost::asio::awaitable<void> voice_detector_load(CallSession& s);
void voice_conversation_ready(CallSession& s);

// A call with caller audio and agent speech whose agent wants the typing
// sound gets its typing state, starting at the burst its call id picks; the
// process's clip is made on the blocking pool by the first call (or at
// start-up) and awaited here when it is not ready yet.
bool typing_sound_wanted(const CallSession& s);
boost::asio::awaitable<void> voice_typing_prepare(CallSession& s);

// Finishes the recording (through the call's writer): its path, or none.
boost::asio::awaitable<std::optional<std::string>> voice_recording_finish(CallSession& s);

}  // namespace corvane::engine
