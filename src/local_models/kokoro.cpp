/*
 * Speaks text with a Kokoro model held on this machine. A synthesis call checks the files, turns
 * the voice into a speaker number and an engine language, starts a job on the blocking pool and
 * hands back the receiving end of a channel. The job takes its engine from a shared cache, loading
 * it on a miss, and generates samples sentence by sentence. Two kinds of lock are involved: the
 * cache's covers the list of engines and the loading, and an engine's own covers one generation,
 * so speaking with a cached engine doesn't hold up lookups.
 */
#include "local_models/kokoro.hpp"

#include <chrono>

#include "i18n/text.hpp"
#include "base/log.hpp"
#include "local_models/jobs.hpp"
#include "local_models/prepare.hpp"
#include "local_models/sentences.hpp"
#include "local_models/sherpa_tts.hpp"
#include "local_models/voice_tables.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::local_models {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

CORVANE_TEXT(kKokoroNotDownloaded, "local_models.kokoro_not_downloaded",
             "Kokoro nu este descărcat. Descarcă „Kokoro 82M” din Modele locale sau alege altă voce.",
             "Kokoro isn't downloaded. Download “Kokoro 82M” from Local models or choose another voice.",
             "Kokoro non è scaricato. Scarica «Kokoro 82M» da Modelli locali o scegli un'altra voce.",
             "Kokoro no está descargado. Descarga «Kokoro 82M» desde Modelos locales o elige otra voz.");
// The placeholder takes the voice as asked for, trimmed but in its own letter case. The 54 is
// written into the text, so a change to the voice table needs a change here in four languages.
CORVANE_TEXT(kKokoroUnknownVoice, "local_models.kokoro_unknown_voice",
             "Vocea Kokoro „{}” nu există. Alege una dintre cele 54 de voci din etapa „Vorbește”.",
             "The Kokoro voice “{}” doesn't exist. Choose one of the 54 voices in the “Speaks” stage.",
             "La voce Kokoro «{}» non esiste. Scegli una delle 54 voci nella fase «Parla».",
             "La voz Kokoro «{}» no existe. Elige una de las 54 voces en la etapa «Habla».");
// Filled with the speaker number first and the model's voice count second; each translation has to
// keep that order.
CORVANE_TEXT(kKokoroSpeakerRange, "local_models.kokoro_speaker_range",
             "Vocea Kokoro {} nu există în model ({} voci).", "Kokoro voice {} doesn't exist in the model ({} voices).",
             "La voce Kokoro {} non esiste nel modello ({} voci).", "La voz Kokoro {} no existe en el modelo ({} voces).");
CORVANE_TEXT(kKokoroModelLocked, "local_models.kokoro_model_locked", "kokoro: model blocat", "kokoro: model locked",
             "kokoro: modello bloccato", "kokoro: modelo bloqueado");
CORVANE_TEXT(kKokoroNoAudio, "local_models.kokoro_no_audio", "Kokoro nu a putut sintetiza textul.",
             "Kokoro couldn't synthesize the text.", "Kokoro non è riuscito a sintetizzare il testo.",
             "Kokoro no ha podido sintetizar el texto.");
CORVANE_TEXT(kKokoroEngineLocked, "local_models.kokoro_engine_locked", "kokoro: motor blocat",
             "kokoro: engine locked", "kokoro: motore bloccato", "kokoro: motor bloqueado");
// For files that are gone when an engine has to be loaded, whereas the damaged text below is for
// files that are present but don't yield an engine.
CORVANE_TEXT(kKokoroFilesMissing, "local_models.kokoro_files_missing",
             "Fișierele Kokoro lipsesc. Descarcă modelul din nou din Modele locale.",
             "The Kokoro files are missing. Download the model again from Local models.",
             "Mancano i file di Kokoro. Scarica di nuovo il modello da Modelli locali.",
             "Faltan los archivos de Kokoro. Descarga de nuevo el modelo desde Modelos locales.");
CORVANE_TEXT(kKokoroLoadDamaged, "local_models.kokoro_damaged",
             "Modelul Kokoro nu a putut fi încărcat (fișiere deteriorate). Descarcă-l din nou din Modele locale.",
             "The Kokoro model couldn't be loaded (damaged files). Download it again from Local models.",
             "Impossibile caricare il modello Kokoro (file danneggiati). Scaricalo di nuovo da Modelli locali.",
             "No se ha podido cargar el modelo Kokoro (archivos dañados). Descárgalo de nuevo desde Modelos locales.");
CORVANE_TEXT(kKokoroModelDescription, "local_models.kokoro_model_description", "54 de voci în 9 limbi, fără română",
             "54 voices in 9 languages, no Romanian", "54 voci in 9 lingue, senza rumeno",
             "54 voces en 9 idiomas, sin rumano");

namespace {
// For texts without placeholders, which go out just as picked. Texts with "{}" go through
// `i18n::tr` with their values instead.
AppError text_error(std::string_view code, const i18n::Text& t) {
  return app_error_with_message(code, std::string(i18n::pick(t)));
}
}  // namespace

// Both conditions are needed: a marker may remain after model files were deleted, and files
// without a marker don't count as a finished download.
Status kokoro_ready(const LocalModelsRuntime& rt) {
  fs::path folder = local_model_dir(rt, kKokoroModelId);
  if (!ready_marker_read(folder) || !kokoro_files_present(folder)) return text_error(codes::provider, kKokoroNotDownloaded);
  return {};
}

// The speaker number is the voice's position in `kokoro_voice_ids()`, so the order of that table
// must match the order of the speakers inside the model. Reordering it would make voices speak
// under the wrong names.
Result<std::pair<std::int32_t, std::string>> kokoro_voice_resolve(const std::optional<std::string>& voice) {
  std::string_view wanted = voice ? util::trim(*voice) : std::string_view();
  if (wanted.empty()) wanted = "af_heart";
  std::string lower = util::ascii_lower(wanted);
  auto ids = kokoro_voice_ids();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::string_view id = ids[i];
    // Both sides are lowered, so " AF_Heart " is trimmed, becomes "af_heart" and matches the id.
    // The id is returned in the table's spelling, not the caller's.
    if (util::ascii_lower(id) == lower || util::ascii_lower(kokoro_voice_name(id)) == lower) {
      return std::pair<std::int32_t, std::string>{std::int32_t(i), std::string(id)};
    }
  }
  // Reports `wanted` rather than `lower`, so users see what they typed.
  return app_error_with_message(codes::invalid_input, i18n::tr(kKokoroUnknownVoice, wanted));
}

std::string kokoro_engine_language(std::string_view voice_id) {
  // The empty check comes first so that an empty id reaches the default rather than being indexed.
  // For example, "bf_emma" starts with 'b' and gives "en-gb".
  switch (voice_id.empty() ? '\0' : voice_id[0]) {
    case 'a': return "en-us";
    case 'b': return "en-gb";
    case 'e': return "es";
    case 'f': return "fr";
    case 'h': return "hi";
    case 'i': return "it";
    case 'j': return "ja";
    case 'p': return "pt-br";
    case 'z': return "cmn";
    default: return "en-us";
  }
}

Result<std::shared_ptr<CachedTtsEngine>> kokoro_engine_get(KokoroCache& cache, const fs::path& folder,
                                                           const std::string& language) {
  // Held through the whole load, so a second caller asking for the same engine waits and then
  // finds it in the list instead of loading the model twice. The price is that callers wanting
  // other engines wait as well.
  auto g = cache.mu.lock();
  if (!g) return text_error(codes::internal, kKokoroEngineLocked);
  for (auto& e : cache.engines) {
    // A hit returns before the files are looked at, so an engine already in memory goes on working
    // after its files are removed. It also keeps its place in the list.
    if (e->folder == folder && e->lang == language) return e;
  }
  if (!kokoro_files_present(folder)) return text_error(codes::provider, kKokoroFilesMissing);
  auto started = Clock::now();
  auto engine = sherpa_tts_kokoro(kokoro_settings_for(folder, language));
  if (!engine) return text_error(codes::provider, kKokoroLoadDamaged);
  auto record = std::make_shared<CachedTtsEngine>();
  record->folder = folder;
  record->lang = language;
  record->engine = engine;
  record->sample_rate = std::uint32_t(engine->sample_rate());
  record->num_speakers = engine->num_speakers();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  log::info(kKokoroLog, "kokoro: încărcat ({}) în {} ms ({} voci, {} Hz)", language, ms, record->num_speakers,
            record->sample_rate);
  // The front is the engine loaded first, not the one used least recently. With "en-us" and then
  // "es" cached, loading "fr" drops "en-us" even if it spoke a moment ago. A job still holding the
  // dropped engine keeps it alive through its own reference.
  if (cache.engines.size() >= 2) cache.engines.erase(cache.engines.begin());
  cache.engines.push_back(record);
  return record;
}

// Reports the folder of the oldest engine only. An empty result covers both an empty cache and a
// lock that couldn't be taken.
std::optional<fs::path> kokoro_loaded_folder(KokoroCache& cache) {
  auto g = cache.mu.lock();
  if (!g || cache.engines.empty()) return std::nullopt;
  return cache.engines.front()->folder;
}

void kokoro_unload(KokoroCache& cache) {
  // Must stay declared before the guard: locals are destroyed in reverse order, so the lock is let
  // go first and other callers don't wait while the models are freed.
  std::vector<std::shared_ptr<CachedTtsEngine>> dropped;  // released after the lock
  auto g = cache.mu.lock();
  if (!g) return;
  dropped.swap(cache.engines);
}

Result<std::vector<std::int16_t>> kokoro_generate(CachedTtsEngine& engine, std::string_view text,
                                                  std::int32_t speaker, float speed) {
  // With 54 speakers, 53 is the last number accepted. When the engine reports no count (below 1),
  // only negative numbers are refused here.
  if (speaker < 0 || (engine.num_speakers >= 1 && speaker >= engine.num_speakers)) {
    return app_error_with_message(codes::invalid_input, i18n::tr(kKokoroSpeakerRange, speaker, engine.num_speakers));
  }
  // Calls on the same engine run one after another; engines for different languages can generate
  // side by side.
  auto g = engine.mu.lock();
  if (!g) return text_error(codes::internal, kKokoroModelLocked);
  TtsGeneration gen;
  gen.speed = speed;
  gen.sid = speaker;
  gen.extra = "{}";
  auto audio = sherpa_tts_generate(*engine.engine, text, gen);
  if (!audio) return text_error(codes::provider, kKokoroNoAudio);
  return pcm_trim_silence(pcm16_from_float(*audio), engine.sample_rate);
}

// The pool is kept as a plain reference, so it must outlive the provider. The model runtime is
// shared instead, which lets jobs hold it too.
KokoroTts::KokoroTts(std::shared_ptr<LocalModelsRuntime> rt, float speed, runtime::Runtime& pool)
    : rt_(std::move(rt)), speed_(speed), pool_(pool) {}

// Problems with the files or the voice are returned directly, before any job starts. Failures
// after that point can only show up in the stream or as its end.
Async<Result<AudioStream>> KokoroTts::synthesize(std::string text, SynthesisOptions options) const {
  // Checked on each call, since the files may have been removed after the factory's check.
  if (auto ready = kokoro_ready(*rt_); !ready) co_return ready.error();
  auto voice = kokoro_voice_resolve(options.voice);
  if (!voice) co_return voice.error();
  std::string language = kokoro_engine_language(voice->second);
  float speed = provider_speed_limit(speed_);
  auto [tx, rx] = runtime::unbounded_channel<SynthChunk>();
  // The job captures values and its own reference to the runtime, not `this`, because it may still
  // run after this call has returned and the provider is gone. Moving `tx` in leaves the job as
  // the sender's holder, so the stream can end when the job does.
  synthesis_job_spawn(pool_, [sentences = speech_sentences(text), language = std::move(language), rt = rt_,
                              tx = std::move(tx), speaker = voice->first, speed]() mutable {
    fs::path folder = local_model_dir(*rt, kKokoroModelId);
    sentence_synthesis_run(
        sentences, tx, *rt, kKokoroModelId, [&] { return kokoro_engine_get(rt->caches.kokoro, folder, language); },
        [&](CachedTtsEngine& engine, const std::string& sentence) {
          return kokoro_generate(engine, sentence, speaker, speed);
        });
  });
  co_return std::move(rx);
}

Async<Result<std::vector<VoiceEntry>>> KokoroTts::tts_voices(std::string) const { co_return kokoro_voice_options(); }

// Built on each call, because the description is picked from the translations at that moment.
ModelEntry kokoro_model_entry() {
  return {std::string(kKokoroModelId), "Kokoro 82M", std::string(i18n::pick(kKokoroModelDescription)),
          ModelSource::static_};
}

Async<Result<std::vector<ModelEntry>>> KokoroTts::tts_models() const {
  co_return std::vector<ModelEntry>{kokoro_model_entry()};
}

Result<std::shared_ptr<TextToSpeech>> local_kokoro_factory(std::shared_ptr<LocalModelsRuntime> rt,
                                                           runtime::Runtime& pool, float speed) {
  // The check reads `*rt`, so it must come before the pointer is moved into the provider.
  if (auto ready = kokoro_ready(*rt); !ready) return ready.error();
  return std::shared_ptr<TextToSpeech>(std::make_shared<KokoroTts>(std::move(rt), speed, pool));
}

}  // namespace corvane::local_models
