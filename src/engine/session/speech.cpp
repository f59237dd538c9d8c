/*
 * Turns a reply's sentences into 16 kHz audio events, moving to the next provider when one fails.
 * The task takes one sentence at a time, works out when the audio already sent will have played
 * out, and passes that instant with a sink to the fallback loop. The loop decides when chunks may
 * reach the sink; the sink resamples them and posts them under the reply's generation. Samples are
 * counted across the whole reply, so each deadline rests on the sentences before it.
 */
#include "engine/session/speech.hpp"

#include <chrono>
#include <vector>

#include "audio/resampler.hpp"
#include "base/log.hpp"
#include "providers/fallback_relay.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::engine {

namespace {

constexpr char kFallbackLog[] = "providers/fallback";
// Used twice: for the provider's answer to the synthesis call, and for the longest wait between
// non-empty chunks.
constexpr auto kSpeechLimit = std::chrono::seconds(4);
// Held audio is let go this long before the earlier audio runs out, so that the caller hears no
// gap.
constexpr auto kHoldMargin = std::chrono::milliseconds(300);

void send_reply(const SpeechTaskInput& in, ReplyEvent event) {
  MailboxSender tx = in.events_tx;
  tx.try_send(MailboxItem(SessionEvent(event::Reply{in.generation, std::move(event)})));
}

}  // namespace

LinkIdentity link_identity_of(const StageConfig& config) {
  return LinkIdentity{config.provider, config.model, config.voice, config.kind == StageKind::local};
}

boost::asio::awaitable<Result<LinkIdentity>> speak_with_fallback(std::shared_ptr<TtsFallbackChain> chain,
                                                                 std::string text, SynthesisOptions options,
                                                                 std::optional<runtime::TimePoint> deadline,
                                                                 AudioSink sink) {
  runtime::Runtime& rt = chain->runtime();
  runtime::Clock& clock = rt.clock();
  std::optional<AppError> first_error;
  ActiveLink<TextToSpeech> link = fallback_active_link(*chain);

  while (true) {
    // The last link has nothing behind it, so it runs with no time limit and nothing held back.
    // With two links, index 1 is the last.
    const bool last = link.index + 1 >= fallback_link_count(*chain);
    const runtime::TimePoint attempt_start = clock.now();
    std::optional<runtime::TimePoint> hold_until;
    // Holding pays only while earlier audio still plays. With the deadline 2 s after the attempt
    // starts, chunks are held for 1.7 s; with 200 ms left they go straight to the sink.
    if (!last && deadline && *deadline - kHoldMargin > attempt_start) hold_until = *deadline - kHoldMargin;
    std::vector<AudioChunk> held;
    bool heard = false;
    std::optional<AppError> failure;

    // Copied anew for each attempt, because the copy is moved into the call and carries this
    // link's model and voice.
    SynthesisOptions opts = options;
    opts.model = link.config.model;
    opts.voice = link.config.voice;
    std::shared_ptr<TextToSpeech> provider = link.provider;
    // Provider and text are parameters, not captures: a coroutine copies its parameters into its
    // own frame, so they live as long as the call does.
    auto start = [](std::shared_ptr<TextToSpeech> p, std::string text,
                    SynthesisOptions o) -> boost::asio::awaitable<Result<AudioStream>> {
      co_return co_await p->synthesize(std::move(text), std::move(o));
    };
    std::optional<runtime::Duration> limit;
    if (!last) limit = kSpeechLimit;
    auto started = co_await fallback_await_with_deadline<Result<AudioStream>>(rt, limit,
                                                                              start(provider, text, std::move(opts)));
    if (!started) {
      failure = stage_timeout_error(link.config.provider);
    } else if (!*started) {
      failure = std::move(*started).error();
    } else {
      AudioStream stream = std::move(*started).value();
      // Counted from the start of the attempt, not from the answer: a provider that took 3 s to
      // answer has 1 s left for its first chunk.
      runtime::TimePoint chunk_deadline = attempt_start + kSpeechLimit;
      while (!failure) {
        std::optional<AudioStreamItem> item;
        bool ran_out = false;
        if (last) {
          item = co_await stream.recv();
          if (!item) break;
        } else {
          runtime::TimePoint until = chunk_deadline;
          // The wait ends at whichever comes first, the silence limit or the end of the hold.
          if (hold_until && *hold_until < until) until = *hold_until;
          auto got = co_await stream.recv_until(clock, until);
          if (got.status == runtime::RecvStatus::ended) break;
          if (got.status == runtime::RecvStatus::timed_out) {
            ran_out = true;
          } else {
            item = std::move(got.item);
          }
        }
        if (ran_out) {
          // Reaching the end of the hold is no failure: the held chunks go out in order, and later
          // ones pass straight through because the hold is now cleared.
          if (hold_until && clock.now() >= *hold_until) {
            hold_until.reset();
            for (auto& c : held) {
              heard = true;
              sink(std::move(c));
            }
            held.clear();
            continue;
          }
          failure = stage_timeout_error(link.config.provider);
          break;
        }
        if (auto* err = std::get_if<AppError>(&*item)) {
          failure = std::move(*err);
          break;
        }
        auto& chunk = std::get<AudioChunk>(*item);
        // An empty chunk doesn't count as sound, so it must not push the silence limit forward.
        if (chunk.samples.empty()) continue;
        chunk_deadline = clock.now() + kSpeechLimit;
        if (hold_until) {
          held.push_back(std::move(chunk));
        } else {
          heard = true;
          sink(std::move(chunk));
        }
      }
      if (!failure) {
        // The stream ended well before the hold did. On a failure this is skipped and the held
        // chunks are dropped with the attempt, so the next link can start the text unheard.
        for (auto& c : held) sink(std::move(c));
        co_return link_identity_of(link.config);
      }
    }

    // Copied before the failure is moved into the switch; later failures don't replace it.
    if (!first_error) first_error = *failure;
    auto next = co_await fallback_switch_tts(chain, link.index, std::move(*failure));
    if (!next) co_return std::move(*first_error);
    if (heard) log::info(kFallbackLog, "voce: propoziția începuse să se audă; se reia întreagă pe rezervă");
    link = std::move(*next);
  }
}

boost::asio::awaitable<Result<std::optional<SpeechOutcome>>> session_tts_task(SpeechTaskInput input) {
  std::shared_ptr<TtsFallbackChain> chain = input.chain ? input.chain->links : nullptr;
  std::optional<SpeechOutcome> outcome;
  // Without a chain there is nothing to speak: an empty outcome, not an error.
  if (!chain) co_return outcome;
  runtime::Clock& clock = chain->runtime().clock();
  std::optional<runtime::TimePoint> first_audio;
  std::uint64_t total = 0;

  while (true) {
    auto sentence = co_await input.sentences.recv();
    if (!sentence) co_return outcome;
    send_reply(input, reply::Segment{*sentence});
    const runtime::TimePoint sentence_start = clock.now();
    std::uint64_t sentence_samples = 0;
    std::optional<audio::AudioResampler> resampler;
    std::uint32_t resampler_rate = 0;

    std::optional<runtime::TimePoint> deadline;
    // Samples already sent, as playing time after the first audio: 32000 samples give 2 s. The
    // product comes before the division so that fractions of a second survive.
    if (first_audio) deadline = *first_audio + std::chrono::microseconds(total * 1000000 / 16000);

    // Captures by reference, which holds because the sentence is awaited to its end before these
    // locals go away.
    AudioSink sink = [&](AudioChunk chunk) {
      std::uint32_t rate = std::max<std::uint32_t>(chunk.sample_rate, 1);
      // Made at the sentence's first chunk and again when the rate changes, as it may after a
      // switch of provider.
      if (!resampler || resampler_rate != rate) {
        resampler = audio::resampler_new(rate, 16000);
        resampler_rate = rate;
      }
      std::vector<std::int16_t> out = audio::resampler_process(*resampler, chunk.samples);
      if (out.empty()) return;
      // Set once per reply, at the first samples that come out of the resampler: the delay since
      // that sentence began, and whether a link other than the first was active.
      if (!outcome) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - sentence_start).count();
        outcome = SpeechOutcome{static_cast<std::uint32_t>(ms < 0 ? 0 : ms), fallback_active_link(*chain).index != 0};
      }
      if (!first_audio) first_audio = clock.now();
      sentence_samples += out.size();
      total += out.size();
      send_reply(input, reply::Audio{std::move(out)});
    };
    SynthesisOptions options;
    options.language = input.voice;
    options.sample_rate = 16000;
    auto spoken = co_await speak_with_fallback(chain, *sentence, options, deadline, sink);
    // An error ends the whole reply; the sentences still queued are not spoken.
    if (!spoken) co_return std::move(spoken).error();
    // At 16 samples per millisecond, 8000 samples are reported as 500 ms.
    send_reply(input, reply::TtsTiming{TtsUsage{spoken.value(), util::utf8_length(*sentence), sentence_samples / 16}});
  }
}

}  // namespace corvane::engine
