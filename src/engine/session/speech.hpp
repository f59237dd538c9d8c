#pragma once
// Speech synthesis of a call through its text-to-speech fallback chain.
// `speak_with_fallback` speaks one text: a provider with a reserve behind
// it must start within 4 s and never fall silent for 4 s; while the caller
// still hears earlier audio, fresh audio is held back so that a failing
// provider can be replaced unnoticed; on a failure the whole text starts
// again on the next link. The reply's synthesis task speaks its sentences
// in order and streams 16 kHz audio to the session.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "engine/session/reply.hpp"
#include "models/results/sample_sink.hpp"
#include "providers/fallback.hpp"

namespace corvane::engine {

// The text-to-speech chain of a call with voice output.
class TtsChain {
 public:
  explicit TtsChain(std::shared_ptr<TtsFallbackChain> chain) : links(std::move(chain)) {}
  std::shared_ptr<TtsFallbackChain> links;
};

using AudioSink = std::function<void(AudioChunk)>;

// The identity of a chain link as the session reports it.
LinkIdentity link_identity_of(const StageConfig& config);

// Speaks `text` on the chain; the chunks go to `sink` in order. `deadline`:
// the instant the audio delivered before this text will have been heard
// (none: nothing to hold back). The identity of the link that spoke it, or
// the first link's error when every link failed.
boost::asio::awaitable<Result<LinkIdentity>> speak_with_fallback(std::shared_ptr<TtsFallbackChain> chain,
                                                                 std::string text, SynthesisOptions options,
                                                                 std::optional<runtime::TimePoint> deadline,
                                                                 AudioSink sink);

// The synthesis task of one reply (the session's speech task).
boost::asio::awaitable<Result<std::optional<SpeechOutcome>>> session_tts_task(SpeechTaskInput input);

}  // namespace corvane::engine
