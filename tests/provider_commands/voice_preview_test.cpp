// The voice sample: the phrase and speed chosen, the audio collected into
// one WAV, the per-item wait and the failures.
#include <cmath>
#include <future>
#include <limits>
#include <mutex>

#include "commands/providers/voice_preview.hpp"
#include "common/wait_until.hpp"
#include "provider_commands/world.hpp"
#include "providers/http/streams.hpp"
#include "runtime/channel.hpp"

namespace corvane::provider_commands_test {
namespace {

// A text-to-speech object whose stream the test feeds.
struct Feed {
  // Held while synthesize notes a call and hands out the stream. The tests read calls without it,
  // once the command has answered.
  std::mutex mu;
  std::vector<std::pair<std::string, SynthesisOptions>> calls;
  // The speed in the context when the factory last ran; 0 until then.
  float speed = 0;
  runtime::Sender<AudioStreamItem> tx;
  // Moved out by synthesize, so one Feed serves one synthesis.
  std::optional<AudioStream> rx;
  Feed() {
    // Unbounded, so a test can queue a whole sample before the command starts to read.
    auto [s, r] = runtime::unbounded_channel<AudioStreamItem>();
    tx = std::move(s);
    rx = std::move(r);
  }
  // The piece lasts n / rate seconds: 2400 samples at 24000 Hz make 100 ms. Must not be called
  // after end, which gives up the sender.
  void chunk(std::size_t n, std::uint32_t rate, std::int16_t value = 1000) {
    ASSERT_TRUE(tx.try_send(AudioChunk{std::vector<std::int16_t>(n, value), rate}));
  }
  // Assigning an empty sender drops the old one, which closes the channel; the reader gets the
  // queued pieces and then the end of the stream.
  void end() { tx = runtime::Sender<AudioStreamItem>(); }
};

class FeedTts final : public TextToSpeech {
 public:
  explicit FeedTts(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  std::string provider_name() const override { return "local_piper"; }
  Async<Result<AudioStream>> synthesize(std::string text, SynthesisOptions options) const override {
    // There is no co_await below, so the lock is released on the thread that took it.
    std::lock_guard lock(feed_->mu);
    feed_->calls.emplace_back(std::move(text), std::move(options));
    co_return std::move(*feed_->rx);
  }
  Async<Result<std::vector<VoiceEntry>>> tts_voices(std::string) const override { co_return std::vector<VoiceEntry>{}; }
  Async<Result<std::vector<ModelEntry>>> tts_models() const override { co_return std::vector<ModelEntry>{}; }

 private:
  std::shared_ptr<Feed> feed_;
};

struct PreviewWorld {
  explicit PreviewWorld(runtime::Clock* clock = nullptr) : w(WorldOptions{{}, clock}) {
    // The lambda holds its own share of the feed, so the factory can be called for as long as the
    // hub keeps it.
    w.state->providers->register_tts("local_piper", [f = feed](const ProviderContext& ctx, const StageConfig&)
                                                         -> Result<std::shared_ptr<TextToSpeech>> {
      f->speed = ctx.speed;
      return std::make_shared<FeedTts>(f);
    });
  }
  njson preview(njson extra = njson::object()) {
    extra["stage"] = {{"kind", "local"}, {"provider", "local_piper"}, {"model", "piper-x"}, {"voice", "v1"}};
    return w.run("provider_voice_preview", extra);
  }
  std::shared_ptr<Feed> feed = std::make_shared<Feed>();
  World w;
};

std::string wav_of(const njson& answer) {
  // Standard Base64 with padding.
  const std::string text = answer["wav_b64"];
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    // acc is never cleared: used bits move up and fall off the top, which is well defined for an
    // unsigned type, and the mask below picks out the wanted byte.
    acc = (acc << 6) | std::uint32_t(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Goes through uint8_t because char may be signed: 24000 is stored as C0 5D 00 00, and a negative
// C0 would fill the upper bits with ones. The caller makes sure that four bytes exist at this
// offset.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}

TEST(VoicePreview, ThePhraseFollowsTheLanguage) {
  struct Case {
    std::optional<std::string> language;
    const char* phrase;
  };
  const Case cases[] = {
      {std::nullopt, "Bună ziua! Cu ce vă pot ajuta?"}, {"EN-US", "Hello! How can I help you?"},
      {"fr-FR", "Bună ziua! Cu ce vă pot ajuta?"},      {"it-IT", "Buongiorno! Come posso aiutarti?"},
      {"es_ES", "¡Buenos días! ¿En qué puedo ayudarle?"},
  };
  // Case and the separator don't matter, as EN-US and es_ES show. A language without a phrase of
  // its own, like French, gets the Romanian one, as does no language.
  for (const Case& c : cases) EXPECT_EQ(voice_preview_default_phrase(c.language), c.phrase);
}

TEST(VoicePreview, TheSpeedIsLimited) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<std::optional<double>, float> cases[] = {
      {std::nullopt, 1.0f}, {0.0, 1.0f}, {-1.0, 1.0f}, {nan, 1.0f}, {inf, 1.0f},
      {2.0, 1.6f},          {0.5, 0.8f}, {1.25, 1.25f},
  };
  // Zero, negative and non-finite speeds mean the normal 1.0, while other values are held between
  // 0.8 and 1.6. So 0.5 gives 0.8 but 0.0 gives 1.0, and infinity gives 1.0 rather than the upper
  // limit.
  for (const auto& [in, out] : cases) EXPECT_FLOAT_EQ(voice_preview_speed(in), out);
}

TEST(VoicePreview, CollectsTheSampleIntoOneWavAtTheFirstRate) {
  PreviewWorld p;
  p.feed->chunk(24000, 24000);
  p.feed->chunk(0, 24000);      // skipped
  p.feed->chunk(16000, 16000);  // one more second, resampled to 24000 Hz
  p.feed->chunk(24000, 24000);
  p.feed->end();
  auto answer = p.preview({{"language", "fr-FR"}, {"text", "   "}, {"speed", 2.0}});
  EXPECT_EQ(answer["sample_rate"], 24000);
  EXPECT_EQ(answer["duration_ms"], 3000);
  // Both are measured in real time here, so only their order can be checked.
  EXPECT_LE(answer["first_audio_ms"].get<std::uint32_t>(), answer["total_ms"].get<std::uint32_t>());
  const std::string wav = wav_of(answer);
  // Three seconds at 24000 Hz are 72000 samples of two bytes, after a 44-byte header: 144044
  // bytes. Stops the test on a mismatch because the header is read by offset below.
  ASSERT_EQ(wav.size(), 44u + 2u * 72000u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // Offset 24 of a WAV header holds the sample rate.
  EXPECT_EQ(le32(wav, 24), 24000u);
  ASSERT_EQ(p.feed->calls.size(), 1u);
  // The text was only blanks, so the phrase for the language takes its place.
  EXPECT_EQ(p.feed->calls[0].first, "Bună ziua! Cu ce vă pot ajuta?");
  const SynthesisOptions& o = p.feed->calls[0].second;
  EXPECT_EQ(o.model, "piper-x");
  EXPECT_EQ(o.voice, "v1");
  EXPECT_EQ(o.language, "fr-FR");
  EXPECT_EQ(o.sample_rate, 24000u);
  EXPECT_FLOAT_EQ(p.feed->speed, 1.6f);
}

TEST(VoicePreview, FourHundredCharactersPassAndOneMoreNeverReachesTheVoice) {
  std::string text;
  // Two bytes per letter, so this text passes only if the limit counts characters and not bytes.
  for (int i = 0; i < 400; ++i) text += "ă";  // 800 bytes
  {
    PreviewWorld p;
    p.feed->chunk(2400, 24000);
    p.feed->end();
    auto answer = p.preview({{"text", text}});
    EXPECT_EQ(answer["duration_ms"], 100);
    ASSERT_EQ(p.feed->calls.size(), 1u);
    EXPECT_EQ(p.feed->calls[0].first, text);
  }
  PreviewWorld p;
  // Set again after the block above, because the World that ended there put the language back to
  // Romanian.
  ui_language_set(UiLanguage::En);
  auto e = p.preview({{"text", text + "a"}});
  EXPECT_EQ(e, (njson{{"code", "invalid_input"}, {"message", "The test phrase is too long (maximum 400 characters)."}}));
  EXPECT_TRUE(p.feed->calls.empty());
}

TEST(VoicePreview, NoSoundAndStreamErrorsFail) {
  {
    PreviewWorld p;
    ui_language_set(UiLanguage::En);
    // A piece without samples isn't sound, so the command must fail instead of returning a WAV of
    // 0 ms.
    p.feed->chunk(0, 24000);
    p.feed->end();
    EXPECT_EQ(p.preview(), (njson{{"code", "provider"}, {"message", "The voice returned no sound for the test phrase."}}));
  }
  PreviewWorld p;
  // Sound that came before the error doesn't save the sample: the error is passed on with its own
  // code and message.
  p.feed->chunk(100, 24000);
  ASSERT_TRUE(p.feed->tx.try_send(app_error_new(codes::provider_unavailable, "down")));
  p.feed->end();
  EXPECT_EQ(p.preview(), (njson{{"code", "provider_unavailable"}, {"message", "down"}}));
}

TEST(VoicePreview, EachWaitForTheNextPieceHasItsOwnMinute) {
  runtime::ManualClock clock;
  {
    PreviewWorld p(&clock);
    auto answer = std::async(std::launch::async, [&] { return p.preview(); });
    // A piece 59 s after the wait began: not cut.
    ASSERT_TRUE(clock.wait_pending(1));
    clock.advance(std::chrono::seconds(59));
    p.feed->chunk(2400, 24000);
    p.feed->end();
    EXPECT_EQ(answer.get()["duration_ms"], 100);
  }
  // Pieces, then silence: whichever wait is armed when the clock moves, a
  // minute without a piece ends the sample.
  runtime::ManualClock silent_clock;
  PreviewWorld p(&silent_clock);
  ui_language_set(UiLanguage::En);
  // The stream is left open on purpose: calling end would finish the sample normally instead of
  // leaving it silent.
  p.feed->chunk(2400, 24000);
  auto answer = std::async(std::launch::async, [&] { return p.preview(); });
  ASSERT_TRUE(silent_clock.wait_pending(1));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        // Looks first and then moves the clock. The 10 ms let the command arm its next wait, and
        // if it was slower, the next round advances again.
        if (answer.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return true;
        silent_clock.advance(std::chrono::seconds(60));
        return false;
      },
      std::chrono::seconds(20), std::chrono::microseconds(0)));
  EXPECT_EQ(answer.get(),
            (njson{{"code", "timeout"}, {"message", "The voice didn't finish the sample within 60 seconds."}}));
}

TEST(VoicePreview, MoreThanTenMinutesOfAudioIsABrokenAnswer) {
  PreviewWorld p;
  ui_language_set(UiLanguage::En);
  // 4,800,000 samples at 8000 Hz are exactly 600 seconds, so the single sample that follows is
  // what exceeds the limit.
  p.feed->chunk(8000 * 600, 8000);
  p.feed->chunk(1, 8000);
  p.feed->end();
  auto e = p.preview();
  EXPECT_EQ(e["code"], "provider");
  EXPECT_EQ(e["message"], "The response from Piper was cut off or is invalid.");
}

}  // namespace
}  // namespace corvane::provider_commands_test
