/*
 * Turns one utterance's audio into one event in the session's mailbox. The live stream's result is
 * awaited first when the job carries one; if there is none or it failed, the whole utterance,
 * denoised on request, goes to the chain's active link and then to whichever link each switch
 * returns, until one answers or none is left. The task works on its own copy of the job and shares
 * the chain and the mailbox with the session.
 */
#include "engine/session/transcribe.hpp"

#include <algorithm>
#include <chrono>

#include "engine/denoise/denoise_async.hpp"
#include "engine/session/speech.hpp"
#include "base/log.hpp"
#include "providers/fallback_relay.hpp"
#include "runtime/runtime.hpp"

namespace corvane::engine {

namespace {

constexpr char kModule[] = "engine/session";

// Clamped at both ends so that the narrowing cast keeps its meaning: a negative span gives 0, one
// past 32 bits gives 0xFFFFFFFF.
std::uint32_t ms_since(runtime::Clock& clock, runtime::TimePoint t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t).count();
  if (ms < 0) return 0;
  return ms > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

}  // namespace

// For 6000 ms of audio the limit is 4000 + 3000 = 7000 ms; from 16000 ms on it stays at 12000. The
// last link has no limit, since with nothing to switch to a deadline could only lose its answer.
std::optional<runtime::Duration> transcription_attempt_limit(bool last_link, std::uint64_t audio_ms) {
  if (last_link) return std::nullopt;
  return std::chrono::milliseconds(std::min<std::uint64_t>(4000 + audio_ms / 2, 12000));
}

boost::asio::awaitable<void> session_transcription_task(TranscriptionJob job) {
  runtime::Runtime& rt = job.chain->runtime();
  runtime::Clock& clock = rt.clock();
  const runtime::TimePoint started = clock.now();
  // 16 samples make a millisecond at 16 kHz, so 48000 samples are 3000 ms. Counted here because
  // the samples are moved out of the job further down.
  const std::uint64_t audio_ms = job.samples.size() / 16;
  const char* mode = "pe replică";

  ActiveLink<SpeechToText> link = fallback_active_link(*job.chain);
  std::optional<std::pair<Transcript, LinkIdentity>> result;
  std::optional<AppError> failure;

  if (job.streamed) {
    Result<Transcript> streamed = co_await std::move(*job.streamed);
    if (streamed) {
      mode = "în flux";
      result.emplace(std::move(streamed).value(), link_identity_of(link.config));
    } else {
      log::info(kModule, "apel {}: transcrierea în flux nu a mers ({}), trimit replica întreagă", job.call_id,
                streamed.error().message);
    }
  }

  if (!result) {
    std::vector<std::int16_t> samples = std::move(job.samples);
    if (job.denoise && !samples.empty()) {
      try {
        samples = co_await denoise::denoise_utterance_async(rt, samples);
      } catch (const std::exception& e) {
        log::warn(kModule, "apel {}: filtrarea zgomotului a eșuat ({}); se trimite sunetul nefiltrat", job.call_id,
                  e.what());
      }
    }
    const std::uint64_t d = samples.size() * 1000 / 16000;
    // Read again, because the chain is shared and its active link may have changed during the
    // awaits above.
    link = fallback_active_link(*job.chain);
    std::optional<AppError> first_error;
    while (true) {
      const bool last = link.index + 1 >= fallback_link_count(*job.chain);
      TranscribeOptions options;
      options.model = link.config.model;
      options.vocabulary = job.terms;
      options.language = job.locale;
      options.prompt = job.context;
      // Captures nothing: the provider, clip and options are parameters, so the coroutine's own
      // frame keeps them alive for as long as it runs.
      auto attempt = [](std::shared_ptr<SpeechToText> p, AudioClip clip,
                        TranscribeOptions o) -> boost::asio::awaitable<Result<Transcript>> {
        co_return co_await p->transcribe(std::move(clip), std::move(o));
      };
      // Named, not a temporary of the co_await expression: the compiler
      // would destroy such a temporary twice.
      AudioClip clip{samples, 16000};
      auto limit = transcription_attempt_limit(last, d);
      auto op = attempt(link.provider, std::move(clip), std::move(options));
      auto got = co_await fallback_await_with_deadline<Result<Transcript>>(rt, limit, std::move(op));
      std::optional<AppError> error;
      // Two layers of failure: an empty `got` means the deadline passed, an error inside it came
      // from the provider. Both lead to the same switch.
      if (!got) {
        error = stage_timeout_error(link.config.provider);
      } else if (!*got) {
        error = std::move(*got).error();
      } else {
        result.emplace(std::move(*got).value(), link_identity_of(link.config));
        break;
      }
      // Copied before the error is moved into the switch. When the links run out, the session is
      // told of this first failure, not of the last backup's.
      if (!first_error) first_error = *error;
      auto next = co_await fallback_switch_stt(job.chain, link.index, std::move(*error));
      if (!next) {
        failure = std::move(*first_error);
        break;
      }
      link = std::move(*next);
    }
  }

  const std::uint32_t took = ms_since(clock, started);
  MailboxSender tx = job.events;
  if (result) {
    log::info(kModule, "apel {}: transcriere la {} ms după sfârșitul replicii ({} ms audio, {})", job.call_id, took,
              audio_ms, mode);
    event::Transcript t;
    t.text = std::move(result->first.text);
    t.utterance_start_ms = job.turn_start_ms;
    t.utterance_seq = job.utterance_seq;
    t.transcription_ms = took;
    t.link = std::move(result->second);
    t.audio_ms = audio_ms;
    t.source_kind = t.link.provider == "local_whisper" ? 1 : 0;
    tx.try_send(MailboxItem(SessionEvent(std::move(t))));
  } else {
    // `failure` is set here: the loop ends either with a result or with this error.
    tx.try_send(MailboxItem(SessionEvent(event::SttFailed{std::move(*failure), job.utterance_seq})));
  }
}

}  // namespace corvane::engine
