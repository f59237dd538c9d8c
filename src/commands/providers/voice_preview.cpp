/*
 * Speaks one phrase with a stage's provider and gathers the stream into a single 16-bit WAV with
 * its timings. Speed and phrase are settled first, then the provider is built on the blocking
 * pool, the stream is opened and its chunks are joined until it ends. The first chunk with sound
 * sets the sample rate of the whole result. An error at any step ends the run, and what was
 * gathered until then is dropped.
 */
#include "commands/providers/voice_preview.hpp"

#include <cmath>

#include "audio/convert.hpp"
#include "i18n/language.hpp"
#include "providers/errors.hpp"
#include "providers/factories.hpp"
#include "providers/http/base_url.hpp"
#include "providers/http/streams.hpp"
#include "providers/hub.hpp"
#include "providers/ids.hpp"
#include "providers/texts.hpp"
#include "runtime/runtime.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace corvane {

CORVANE_JSON_FIELDS(VoicePreview, "VoicePreview",
    json::field<&VoicePreview::wav_b64>("wav_b64"),
    json::field<&VoicePreview::sample_rate>("sample_rate"),
    json::field<&VoicePreview::duration_ms>("duration_ms"),
    json::field<&VoicePreview::first_audio_ms>("first_audio_ms"),
    json::field<&VoicePreview::total_ms>("total_ms"))

namespace texts {
// clang-format off
CORVANE_TEXT(kPreviewPhrase, "providers.preview.phrase",
             "Bună ziua! Cu ce vă pot ajuta?", "Hello! How can I help you?", "Buongiorno! Come posso aiutarti?",
             "¡Buenos días! ¿En qué puedo ayudarle?");
CORVANE_TEXT(kPreviewTooLong, "providers.preview.too_long",
             "Fraza de test e prea lungă (maximum 400 de caractere).",
             "The test phrase is too long (maximum 400 characters).",
             "La frase di prova è troppo lunga (massimo 400 caratteri).",
             "La frase de prueba es demasiado larga (máximo 400 caracteres).");
CORVANE_TEXT(kPreviewTimeout, "providers.preview.timeout",
             "Vocea nu a terminat mostra în 60 de secunde.", "The voice didn't finish the sample within 60 seconds.",
             "La voce non ha completato l'anteprima entro 60 secondi.",
             "La voz no ha terminado la muestra en 60 segundos.");
CORVANE_TEXT(kPreviewNoSound, "providers.preview.no_sound",
             "Vocea nu a întors niciun sunet pentru fraza de test.", "The voice returned no sound for the test phrase.",
             "La voce non ha restituito alcun suono per la frase di prova.",
             "La voz no ha devuelto ningún sonido para la frase de prueba.");
// clang-format on
}  // namespace texts

namespace {

// Counted in characters, not bytes. The number is also written out in the four wordings of
// kPreviewTooLong, so they change together.
constexpr std::size_t kPhraseLimit = 400;
// The rate asked of the provider. The answer may come at another one, so the code below goes by
// the rate each chunk carries.
constexpr std::uint32_t kPreviewRate = 24000;
constexpr auto kItemWait = std::chrono::seconds(60);

// A negative duration gives 0: cast straight to unsigned, -1 would read as 4294967295 ms.
std::uint32_t elapsed_ms(runtime::Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<std::uint32_t>(ms < 0 ? 0 : ms);
}

}  // namespace

std::string voice_preview_default_phrase(const std::optional<std::string>& language) {
  std::uint8_t lang = static_cast<std::uint8_t>(UiLanguage::Ro);
  if (language) {
    const std::string code = language_primary_code(*language);
    if (code == "en") lang = static_cast<std::uint8_t>(UiLanguage::En);
    if (code == "it") lang = static_cast<std::uint8_t>(UiLanguage::It);
    if (code == "es") lang = static_cast<std::uint8_t>(UiLanguage::Es);
  }
  // The phrase follows the language asked for, not the one of the interface, so the language is
  // passed explicitly.
  return i18n::tr_in(lang, texts::kPreviewPhrase);
}

// The finite check has to come before the clamp, since NaN passes the `<= 0.0` test and would come
// out of the clamp as NaN. For example, 0.5 gives 0.8 and 2.0 gives 1.6, but -1 gives 1.0, not
// 0.8.
float voice_preview_speed(std::optional<double> speed) {
  if (!speed || !std::isfinite(*speed) || *speed <= 0.0) return 1.0f;
  return static_cast<float>(std::clamp(*speed, 0.8, 1.6));
}

Async<Result<VoicePreview>> voice_preview_run(runtime::Runtime& rt, std::shared_ptr<const ProviderHub> hub,
                                              ProviderContext ctx, StageConfig stage,
                                              std::optional<std::string> language, std::optional<std::string> text,
                                              std::optional<double> speed) {
  // Set before the build, which is handed this context.
  ctx.speed = voice_preview_speed(speed);
  // A text of nothing but whitespace counts as no text and gets the default phrase.
  std::string phrase = text ? std::string(util::trim(*text)) : std::string();
  if (phrase.empty()) phrase = voice_preview_default_phrase(language);
  // Checked before the provider is built: an over-long phrase never reaches it.
  if (util::utf8_length(phrase) > kPhraseLimit) co_return app_error_invalid_input(i18n::tr(texts::kPreviewTooLong));

  // The build reads the key from the vault.
  auto build = rt.spawn_blocking([&] { return tts_provider_build(*hub, ctx, stage); });
  // The lambda borrows hub, ctx and stage from this coroutine, so it is awaited before any of them
  // can be moved or go away.
  Result<std::shared_ptr<TextToSpeech>> built = co_await std::move(build);
  if (!built) co_return std::move(built).error();
  std::shared_ptr<TextToSpeech> tts = std::move(built).value();

  runtime::Clock& clock = rt.clock();
  // Started after the build, so neither timing includes the vault read.
  const runtime::TimePoint start = clock.now();
  auto synth = tts->synthesize(phrase, SynthesisOptions{stage.model, stage.voice, language, kPreviewRate});
  Result<AudioStream> opened = co_await std::move(synth);
  if (!opened) co_return std::move(opened).error();
  AudioStream stream = std::move(opened).value();

  std::vector<std::int16_t> samples;
  // Zero means that no chunk with sound has arrived yet.
  std::uint32_t rate = 0;
  std::optional<std::uint32_t> first_audio;
  for (;;) {
    // Each wait has its own limit, counted from its start.
    auto next = stream.recv_for(clock, kItemWait);
    runtime::Received<AudioStreamItem> got = co_await std::move(next);
    if (got.status == runtime::RecvStatus::timed_out) {
      co_return app_error_with_message(codes::timeout, i18n::tr(texts::kPreviewTimeout));
    }
    // Neither a timeout nor an item: the stream has ended, which is the normal way out of the
    // loop.
    if (!got.has_item()) break;
    if (auto* error = std::get_if<AppError>(&*got.item)) co_return std::move(*error);
    AudioChunk& chunk = std::get<AudioChunk>(*got.item);
    // Skipped before the time and the rate are taken, so an empty chunk never counts as the first
    // audio.
    if (chunk.samples.empty()) continue;
    if (!first_audio) first_audio = elapsed_ms(clock.now() - start);
    if (rate == 0) rate = chunk.sample_rate;
    if (chunk.sample_rate != rate) {
      // Samples of another rate, joined as they are, would play at the wrong speed and pitch. With
      // a collected rate of 24000, a 100 ms chunk at 48000 (4800 samples) becomes about 2400
      // samples.
      auto converted = engine::audio::resample_pcm16(chunk.samples, chunk.sample_rate, rate);
      samples.insert(samples.end(), converted.begin(), converted.end());
    } else {
      samples.insert(samples.end(), chunk.samples.begin(), chunk.samples.end());
    }
    // Checked after each chunk, so a stream that never ends can't grow the buffer without limit.
    // At 24000 Hz the limit is 14,400,000 samples: exactly that many pass, one more fails. A first
    // chunk that claims rate 0 makes the limit 0 and ends here too.
    if (samples.size() > std::size_t(rate) * kVoicePreviewMaxSeconds) {
      const ProviderDescriptor* p = provider_lookup(stage.provider);
      const std::string label = p ? provider_label(*p) : stage.provider;
      co_return app_error_with_message(codes::provider, i18n::tr(texts::kProviderTransportBroken, label));
    }
  }
  if (samples.empty() || rate == 0) {
    co_return app_error_with_message(codes::provider, i18n::tr(texts::kPreviewNoSound));
  }
  VoicePreview out;
  out.wav_b64 = util::base64_encode(engine::audio::wav_from_pcm16(samples, rate));
  out.sample_rate = rate;
  // Multiplied in 64 bits: ten minutes at 24000 Hz is 14,400,000 samples, and times 1000 that no
  // longer fits in 32. For example, 36000 samples at 24000 Hz give 1500 ms.
  out.duration_ms = static_cast<std::uint32_t>(std::uint64_t(samples.size()) * 1000 / rate);
  out.first_audio_ms = first_audio.value_or(0);
  // Read after the encoding, so the total includes making the WAV and its Base64 text.
  out.total_ms = elapsed_ms(clock.now() - start);
  co_return out;
}

}  // namespace corvane
