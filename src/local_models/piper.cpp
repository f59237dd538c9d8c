/*
 * Turns text into speech with the Piper voices installed on this computer. A synthesis resolves
 * the voice to an installed marker, checks the shared espeak-ng data, starts a job on the pool and
 * returns the receiving end of a channel without waiting for audio. The job takes the engine from
 * a cache keyed by folder, and the engine's callback sends each piece as 16-bit PCM as soon as it
 * is generated. Problems found before the job starts are the call's own error; later ones travel
 * through the channel. The cache lock covers only lookups and changes, while each voice's lock is
 * held for a whole generation.
 */
#include "local_models/piper.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include "i18n/text.hpp"
#include "base/log.hpp"
#include "local_models/catalog.hpp"
#include "local_models/probe.hpp"
#include "local_models/sherpa_tts.hpp"
#include "models/local_models/piper_config.hpp"
#include "providers/http/base_url.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::local_models {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

CORVANE_TEXT(kPiperNotDownloaded, "local_models.piper_not_downloaded",
             "Vocea Piper „{}” nu este descărcată. Descarc-o din Modele locale sau alege altă voce.",
             "The Piper voice “{}” isn't downloaded. Download it from Local models or choose another voice.",
             "La voce Piper «{}» non è scaricata. Scaricala da Modelli locali o scegli un'altra voce.",
             "La voz Piper «{}» no está descargada. Descárgala desde Modelos locales o elige otra voz.");
CORVANE_TEXT(kPiperNoneDownloaded, "local_models.piper_none_downloaded",
             "Nicio voce Piper descărcată. Descarcă „Mihai (română)” din Modele locale.",
             "No Piper voice downloaded. Download “Mihai (Romanian)” from Local models.",
             "Nessuna voce Piper scaricata. Scarica «Mihai (rumeno)» da Modelli locali.",
             "No hay ninguna voz Piper descargada. Descarga «Mihai (rumano)» desde Modelos locales.");
CORVANE_TEXT(kPiperLoadFailed, "local_models.piper_load_failed",
             "Vocea Piper nu a putut fi încărcată (fișiere lipsă sau deteriorate). Descarc-o din nou din Modele locale.",
             "The Piper voice couldn't be loaded (missing or damaged files). Download it again from Local models.",
             "Impossibile caricare la voce Piper (file mancanti o danneggiati). Scaricala di nuovo da Modelli locali.",
             "No se ha podido cargar la voz Piper (archivos que faltan o dañados). Descárgala de nuevo desde Modelos locales.");
CORVANE_TEXT(kPiperEspeakMissing, "local_models.piper_espeak_missing",
             "Datele espeak-ng ale vocilor Piper lipsesc. Descarcă vocea din nou din Modele locale.",
             "The espeak-ng data for Piper voices is missing. Download the voice again from Local models.",
             "Mancano i dati espeak-ng delle voci Piper. Scarica di nuovo la voce da Modelli locali.",
             "Faltan los datos espeak-ng de las voces Piper. Descarga de nuevo la voz desde Modelos locales.");
CORVANE_TEXT(kPiperVoiceLocked, "local_models.piper_voice_locked", "piper: voce blocată", "piper: voice locked",
             "piper: voce bloccata", "piper: voz bloqueada");
CORVANE_TEXT(kPiperStateLocked, "local_models.piper_state_locked", "piper: stare blocată", "piper: state locked",
             "piper: stato bloccato", "piper: estado bloqueado");

namespace {

// Paired by index with `kGenerator`: a requested speed and the value given to the engine for it.
// Both must stay the same length, and this one must stay ascending, because `piper_speed_curve`
// searches it in order and divides by the gaps.
constexpr std::array<float, 9> kRequested = {0.8f, 0.885f, 1.0f, 1.093f, 1.209f, 1.319f, 1.435f, 1.5f, 1.6f};
constexpr std::array<float, 9> kGenerator = {0.62f, 0.8f, 1.0f, 1.2f, 1.4f, 1.6f, 1.8f, 2.0f, 2.35f};

// Keeps the order of the installed list, whose first Piper voice is the last resort of
// `piper_voice_resolve`.
std::vector<Marker> piper_voices(const LocalModelsRuntime& rt) {
  std::vector<Marker> out;
  for (auto& m : local_models_installed_list(rt.models_dir())) {
    if (m.engine == "piper") out.push_back(std::move(m));
  }
  return out;
}

// Only the marker's language is reduced here, so `primary` must already be a primary code. A voice
// without a language matches none.
bool speaks(const Marker& m, std::string_view primary) {
  return m.language && language_primary_code(*m.language) == primary;
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

// A named voice must be installed under exactly that id, blanks around it aside; there is no
// silent substitute. Only a blank name leads to a choice: a recommended voice of the language,
// then any voice of it, then the first installed.
Result<Marker> piper_voice_resolve(const LocalModelsRuntime& rt, std::string_view voice,
                                   const std::optional<std::string>& language) {
  std::vector<Marker> voices = piper_voices(rt);
  std::string_view id = util::trim(voice);
  if (!id.empty()) {
    for (auto& m : voices) {
      if (m.id == id) return m;
    }
    return app_error_with_message(codes::provider, i18n::tr(kPiperNotDownloaded, id));
  }
  if (voices.empty()) return app_error_with_message(codes::provider, std::string(i18n::pick(kPiperNoneDownloaded)));
  if (language) {
    std::string primary = language_primary_code(*language);
    for (auto& m : voices) {
      const CatalogEntry* entry = local_catalog_find(m.id);
      // A voice with no catalogue entry, such as an imported one, can't match in this pass and
      // gets its turn in the next.
      if (entry && entry->recommended && speaks(m, primary)) return m;
    }
    for (auto& m : voices) {
      if (speaks(m, primary)) return m;
    }
  }
  // Reached without a language or when no voice speaks it: a voice of another language is
  // preferred to an error.
  return voices.front();
}

Result<std::shared_ptr<CachedTtsEngine>> piper_voice_load(PiperVoiceCache& cache, const fs::path& folder,
                                                          const fs::path& espeak_data) {
  // The lock ends with this block, so a slow load doesn't hold up other voices. Two callers may
  // therefore load the same folder together; the later one replaces the cache entry, and both keep
  // a working engine through their shared pointers. If the lock can't be had, the voice is loaded
  // without the cache.
  if (auto g = cache.mu.lock()) {
    auto it = cache.voices.find(folder);
    if (it != cache.voices.end()) return it->second;
  }
  auto config = piper_voice_config_parse(folder / "voice.onnx.json");
  if (!config) return config.error();
  auto load_failed = [] { return piper_load_error(); };
  // Checked before the engine is built from the files; both failures give the user the same
  // message.
  if (!imported_folder_usable("piper", folder)) return load_failed();
  auto started = Clock::now();
  auto engine = sherpa_tts_vits(piper_vits_settings(folder, espeak_data, config->inference));
  if (!engine) return load_failed();
  auto voice = std::make_shared<CachedTtsEngine>();
  voice->folder = folder;
  voice->engine = engine;
  // Keeps the rate at 1 or more, because `piper_synthesize_job` divides by it: 0 or -1 is stored
  // as 1, 22050 stays.
  voice->sample_rate = engine->sample_rate() < 2 ? 1u : std::uint32_t(engine->sample_rate());
  voice->num_speakers = engine->num_speakers();
  log::info(kPiperLog, "piper: {} încărcată în {} ms", folder.string(), elapsed_ms(started));
  if (auto g = cache.mu.lock()) cache.voices[folder] = voice;
  return voice;
}

AppError piper_load_error() { return app_error_with_message(codes::provider, std::string(i18n::pick(kPiperLoadFailed))); }

// A synthesis already running holds its own pointer, so its engine lives until it ends; the next
// load of the folder builds a new one. `dropped` is declared before the guard and so destroyed
// after it, which keeps a slow engine release out of the lock.
void piper_voice_evict(PiperVoiceCache& cache, const fs::path& folder) {
  std::shared_ptr<CachedTtsEngine> dropped;  // released after the lock
  auto g = cache.mu.lock();
  if (!g) return;
  auto it = cache.voices.find(folder);
  if (it == cache.voices.end()) return;
  dropped = std::move(it->second);
  cache.voices.erase(it);
}

// Interpolates in a straight line between neighbouring table points: 1.55 lies halfway from 1.5 to
// 1.6, so it gives 2.0 + 0.5 * 0.35 = 2.175.
float piper_speed_curve(float s) {
  // Written as a negated comparison so that NaN is caught as well; zero, negative and infinite
  // speeds also fall back to 1.0.
  if (!(s > 0.0f) || !std::isfinite(s)) return 1.0f;
  // Speeds outside the table take its end values: 0.5 counts as 0.8 and gives 0.62, 3.0 counts as
  // 1.6 and gives 2.35.
  s = std::clamp(s, kRequested.front(), kRequested.back());
  for (std::size_t i = 1; i < kRequested.size(); ++i) {
    if (s <= kRequested[i]) {
      // Returns a table point's value exactly, without rounding from the interpolation.
      if (s == kRequested[i]) return kGenerator[i];
      float t = (s - kRequested[i - 1]) / (kRequested[i] - kRequested[i - 1]);
      return kGenerator[i - 1] + t * (kGenerator[i] - kGenerator[i - 1]);
    }
  }
  return kGenerator.back();
}

// The samples not yet sent: 1000 generated and 800 sent leave the last 200. The size check comes
// first because the unsigned subtraction would wrap around. The span points into `audio`, which
// must outlive it.
std::span<const float> piper_tail(const std::vector<float>& audio, std::uint64_t sent) {
  if (audio.size() <= sent) return {};
  return std::span<const float>(audio.data() + sent, audio.size() - std::size_t(sent));
}

namespace {
// Shared by the job and the engine's callback.
struct PiperStreamState {
  PoisonMutex mu;
  runtime::Sender<SynthChunk>* tx = nullptr;
  std::uint32_t sample_rate = 1;
  // Counted in samples, not bytes or pieces, so it can serve as an offset into the finished audio.
  std::uint64_t sent = 0;
  // Turns false when a piece can't be delivered; from then on nothing more is generated for, or
  // sent to, the listener.
  bool keep_going = true;
};
}  // namespace

// Has no return value: failures are sent as a chunk through the same channel as the audio. `speed`
// goes to the engine unchanged, so the caller must already have applied `piper_speed_curve`.
void piper_synthesize_job(fs::path folder, std::string text, std::string voice_id,
                          std::shared_ptr<LocalModelsRuntime> rt, runtime::Sender<SynthChunk> tx, float speed) {
  fs::path espeak = rt->models_dir() / kSharedFolder / kEspeakFolder;
  auto voice = piper_voice_load(rt->caches.piper, folder, espeak);
  if (!voice) {
    tx.try_send(SynthChunk(voice.error()));
    return;
  }
  const std::uint32_t rate = (*voice)->sample_rate;
  auto started = Clock::now();
  PiperStreamState state;
  state.tx = &tx;
  state.sample_rate = rate;
  std::optional<std::vector<float>> audio;
  {
    // Held for the whole generation, so a second text for the same voice waits here. The enclosing
    // block releases it before the remaining audio is converted and sent.
    auto engine_lock = (*voice)->mu.lock();
    if (!engine_lock) {
      tx.try_send(SynthChunk(app_error_with_message(codes::internal, std::string(i18n::pick(kPiperVoiceLocked)))));
      return;
    }
    TtsGeneration gen;
    gen.speed = speed;
    // Returning false asks the engine to stop. Capturing `state` by reference works because the
    // callback is used only during this call.
    audio = sherpa_tts_generate(*(*voice)->engine, text, gen, [&state](std::span<const float> piece) {
      auto g = state.mu.lock();
      if (!g || !state.keep_going) return false;
      state.sent += piece.size();
      if (!state.tx->try_send(SynthChunk(AudioChunk{pcm16_from_float(piece), state.sample_rate}))) {
        state.keep_going = false;
        return false;
      }
      return true;
    });
  }
  auto g = state.mu.lock();
  if (!g) {
    tx.try_send(SynthChunk(app_error_with_message(codes::internal, std::string(i18n::pick(kPiperStateLocked)))));
    return;
  }
  std::uint64_t total = state.sent;
  // After a failed delivery both the error and the remaining audio are skipped, as there is nobody
  // left to receive them.
  if (state.keep_going) {
    if (!audio) {
      tx.try_send(SynthChunk(app_error_new(codes::provider, "Piper nu a putut sintetiza textul.")));
      return;
    }
    // The finished audio may hold more than the callback was given; sending only the rest avoids
    // playing any of it twice.
    if (auto rest = piper_tail(*audio, state.sent); !rest.empty()) {
      tx.try_send(SynthChunk(AudioChunk{pcm16_from_float(rest), rate}));
    }
    total = std::max<std::uint64_t>(audio->size(), state.sent);
  }
  // Compares the time spent with the length of the audio: 44100 samples at 22050 give 2000 ms.
  // Loading the voice is left out, but waiting for the engine lock is included. A run stopped by
  // its listener is recorded with the samples counted so far.
  local_speed_record(*rt, voice_id, elapsed_ms(started), total * 1000 / rate);
}

PiperTts::PiperTts(std::string voice, std::shared_ptr<LocalModelsRuntime> rt, float speed, runtime::Runtime& pool)
    : voice_(std::move(voice)), rt_(std::move(rt)), speed_(speed), pool_(pool) {}

Async<Result<AudioStream>> PiperTts::synthesize(std::string text, SynthesisOptions options) const {
  // A blank voice in the options counts as none given, so the configured voice is used; if that is
  // blank too, the language decides.
  std::string id = options.voice && !util::trim(*options.voice).empty() ? *options.voice : voice_;
  auto marker = piper_voice_resolve(*rt_, id, options.language);
  if (!marker) co_return marker.error();
  if (!espeak_data_ready(*rt_)) {
    co_return app_error_with_message(codes::provider, std::string(i18n::pick(kPiperEspeakMissing)));
  }
  fs::path folder = local_model_dir(*rt_, marker->id);
  float speed = piper_speed_curve(speed_);
  // Unbounded, so the engine's callback doesn't wait for a slow listener; the pieces queue up in
  // memory instead.
  auto [tx, rx] = runtime::unbounded_channel<SynthChunk>();
  // The job owns everything it uses and doesn't capture `this`, so it can outlive the object. It
  // is `mutable` because it moves its captures on.
  synthesis_job_spawn(pool_, [folder = std::move(folder), text = std::string(util::trim(text)), id = marker->id,
                              rt = rt_, tx = std::move(tx), speed]() mutable {
    piper_synthesize_job(std::move(folder), std::move(text), std::move(id), std::move(rt), std::move(tx), speed);
  });
  co_return std::move(rx);
}

std::vector<VoiceEntry> piper_tts_voices(const LocalModelsRuntime& rt) {
  std::vector<VoiceEntry> out;
  for (auto& m : piper_voices(rt)) out.push_back({m.id, local_model_label(m), m.language, std::nullopt, std::nullopt});
  return out;
}

// Each installed voice is also offered as a model under the same id, which is why
// `local_piper_factory` can pass the stage's model on as the voice.
std::vector<ModelEntry> piper_tts_models(const LocalModelsRuntime& rt) {
  std::vector<ModelEntry> out;
  for (auto& m : piper_voices(rt)) out.push_back({m.id, local_model_label(m), m.language, ModelSource::static_});
  return out;
}

Async<Result<std::vector<VoiceEntry>>> PiperTts::tts_voices(std::string) const { co_return piper_tts_voices(*rt_); }
Async<Result<std::vector<ModelEntry>>> PiperTts::tts_models() const { co_return piper_tts_models(*rt_); }

Result<std::shared_ptr<TextToSpeech>> local_piper_factory(std::shared_ptr<LocalModelsRuntime> rt,
                                                          runtime::Runtime& pool, float speed,
                                                          const StageConfig& stage) {
  // Resolved only to fail early. No language is known here, so with a blank model any installed
  // Piper voice is enough.
  auto resolved = piper_voice_resolve(*rt, stage.model, std::nullopt);
  if (!resolved) return resolved.error();
  if (!espeak_data_ready(*rt)) {
    return app_error_with_message(codes::provider, std::string(i18n::pick(kPiperEspeakMissing)));
  }
  // Passes on the setting as given, not the resolved id, so a blank one still lets each synthesis
  // choose by language. `synthesize` repeats both checks, as voices can be removed in the
  // meantime.
  return std::shared_ptr<TextToSpeech>(std::make_shared<PiperTts>(stage.model, std::move(rt), speed, pool));
}

}  // namespace corvane::local_models
