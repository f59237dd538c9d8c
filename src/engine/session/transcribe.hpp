#pragma once
// The transcription of one caller utterance, run as a task of its own: the
// live stream's result when the utterance was streamed, else the whole
// utterance (cleaned of noise when the agent asks for it) through the
// speech-to-text chain, moving to the chain's backup links on failure. The
// outcome goes back to the session as one `Transcript` or `SttFailed`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/session/session.hpp"
#include "providers/fallback.hpp"

namespace corvane::engine {

struct TranscriptionJob {
  std::vector<std::int16_t> samples;  // 16 kHz, pre-roll included
  std::string call_id;
  std::vector<SttTerm> terms;
  std::optional<std::string> locale;
  std::string context;
  std::shared_ptr<SttFallbackChain> chain;
  MailboxSender events;
  // The live stream's result for this utterance, when it was streamed.
  std::optional<boost::asio::awaitable<Result<Transcript>>> streamed;
  std::uint64_t turn_start_ms = 0;
  std::uint64_t utterance_seq = 0;
  bool denoise = false;
};

// How long one per-utterance attempt may take: min(4000 + d/2, 12000) ms for
// d ms of audio while a backup follows the link; no limit on the last link.
std::optional<runtime::Duration> transcription_attempt_limit(bool last_link, std::uint64_t audio_ms);

boost::asio::awaitable<void> session_transcription_task(TranscriptionJob job);

}  // namespace corvane::engine
