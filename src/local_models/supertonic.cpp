/*
 * Speaks text with the Supertonic model, sentence by sentence, on a job of the runtime pool. A
 * synthesis request first settles readiness, speaker, language and speed, so that bad settings
 * come back as an error at once; the job then feeds a channel whose reading end the caller
 * receives. The engine sits in a one-engine slot that is loaded on demand and handed out as a
 * shared holder. Two locks split the work: the slot's guards which engine is loaded, and the
 * engine's own lets one generation run at a time.
 */
#include "local_models/supertonic.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "i18n/text.hpp"
#include "base/log.hpp"
#include "local_models/jobs.hpp"
#include "local_models/prepare.hpp"
#include "local_models/sentences.hpp"
#include "local_models/sherpa_tts.hpp"
#include "local_models/voice_tables.hpp"
#include "providers/http/base_url.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"

namespace corvane::local_models {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

CORVANE_TEXT(kSupertonicNotDownloaded, "local_models.supertonic_not_downloaded",
             "Supertonic nu este descărcat. Descarcă „Supertonic 3” din Modele locale sau alege altă voce.",
             "Supertonic isn't downloaded. Download “Supertonic 3” from Local models or choose another voice.",
             "Supertonic non è scaricato. Scarica «Supertonic 3» da Modelli locali o scegli un'altra voce.",
             "Supertonic no está descargado. Descarga «Supertonic 3» desde Modelos locales o elige otra voz.");
CORVANE_TEXT(kSupertonicUnknownVoice, "local_models.supertonic_unknown_voice",
             "Vocea Supertonic „{}” nu există. Alege una dintre cele 10 voci din etapa „Vorbește”.",
             "The Supertonic voice “{}” doesn't exist. Choose one of the 10 voices in the “Speaks” stage.",
             "La voce Supertonic «{}» non esiste. Scegli una delle 10 voci nella fase «Parla».",
             "La voz Supertonic «{}» no existe. Elige una de las 10 voces en la etapa «Habla».");
CORVANE_TEXT(kSupertonicSpeakerRange, "local_models.supertonic_speaker_range",
             "Vocea Supertonic {} nu există în model ({} voci).",
             "Supertonic voice {} doesn't exist in the model ({} voices).",
             "La voce Supertonic {} non esiste nel modello ({} voci).",
             "La voz Supertonic {} no existe en el modelo ({} voces).");
CORVANE_TEXT(kSupertonicFilesMissing, "local_models.supertonic_files_missing",
             "Fișierele Supertonic lipsesc. Descarcă modelul din nou din Modele locale.",
             "The Supertonic files are missing. Download the model again from Local models.",
             "Mancano i file di Supertonic. Scarica di nuovo il modello da Modelli locali.",
             "Faltan los archivos de Supertonic. Descarga de nuevo el modelo desde Modelos locales.");
CORVANE_TEXT(kSupertonicLoadDamaged, "local_models.supertonic_damaged",
             "Modelul Supertonic nu a putut fi încărcat (fișiere deteriorate). Descarcă-l din nou din Modele locale.",
             "The Supertonic model couldn't be loaded (damaged files). Download it again from Local models.",
             "Impossibile caricare il modello Supertonic (file danneggiati). Scaricalo di nuovo da Modelli locali.",
             "No se ha podido cargar el modelo Supertonic (archivos dañados). Descárgalo de nuevo desde Modelos locales.");
CORVANE_TEXT(kSupertonicModelDescription, "local_models.supertonic_model_description", "10 voci, română nativă",
             "10 voices, native Romanian", "10 voci, rumeno nativo", "10 voces, rumano nativo");

namespace {
// Speaker ids run from 0 to 9, and the labels below depend on the split into two groups of five.
constexpr std::int32_t kVoices = 10;
AppError text_error(std::string_view code, const i18n::Text& t) {
  return app_error_with_message(code, std::string(i18n::pick(t)));
}
// Ids 0 to 4 take the first text, 5 to 9 the second; the number in the label is `i % 5 + 1`, so id
// 7 is number 3 of the second group.
const i18n::Text& voice_text(std::int32_t i) { return i < 5 ? kSupertonicFemale : kSupertonicMale; }
}  // namespace

// Needs both the ready marker and the files: a folder with only one of the two counts as not
// downloaded.
Status supertonic_ready(const LocalModelsRuntime& rt) {
  fs::path folder = local_model_dir(rt, kSupertonicModelId);
  if (!ready_marker_read(folder) || !supertonic_files_present(folder)) {
    return text_error(codes::provider, kSupertonicNotDownloaded);
  }
  return {};
}

Result<std::int32_t> supertonic_voice_resolve(const std::optional<std::string>& voice) {
  std::string_view wanted = voice ? util::trim(*voice) : std::string_view();
  if (wanted.empty()) return 0;
  std::string lower = util::ascii_lower(wanted);
  for (std::int32_t i = 0; i < kVoices; ++i) {
    // Compared as text, so "7" selects id 7 but "07" does not.
    if (wanted == std::to_string(i)) return i;
    // The stored label is built in language 0 whatever the interface shows, so a saved voice still
    // resolves after the interface language changes.
    std::string stored = i18n::tr_in(0, voice_text(i), i % 5 + 1);
    std::string shown = i18n::tr(voice_text(i), i % 5 + 1);
    if (util::ascii_lower(stored) == lower || util::ascii_lower(shown) == lower) return i;
  }
  // The message quotes the trimmed text in its original case, not the lowercased copy used for
  // comparing.
  return app_error_with_message(codes::invalid_input, i18n::tr(kSupertonicUnknownVoice, wanted));
}

std::string supertonic_language_pick(const std::optional<std::string>& tag) {
  if (!tag) return "ro";
  std::string code = language_primary_code(*tag);
  auto langs = supertonic_languages();
  // The match is exact; a missing tag and a language outside the list both end as "ro", so
  // generation has a language in either case.
  return std::find(langs.begin(), langs.end(), code) != langs.end() ? code : std::string("ro");
}

// The factor comes after the limit, so the engine can receive 0.84 to 1.68; a speed of 1.0 becomes
// 1.05.
float supertonic_speed(float speed) { return provider_speed_limit(speed) * 1.05f; }

// Loads while holding the slot's lock, so two callers asking for the same folder share one load.
// Each failure returns before the slot is touched, which leaves an engine of another folder in
// place. Callers get their own share, so replacing the slot's engine does not end one still in
// use.
Result<std::shared_ptr<CachedTtsEngine>> supertonic_engine_get(SupertonicSlot& slot, const fs::path& folder) {
  auto g = slot.mu.lock();
  if (!g) return app_error_new(codes::internal, "supertonic: motor blocat");
  if (slot.engine && slot.engine->folder == folder) return slot.engine;
  // Checked before the library is asked, so that absent files get their own message; a null engine
  // after this point is reported as damaged files.
  if (!supertonic_files_present(folder)) return text_error(codes::provider, kSupertonicFilesMissing);
  auto started = Clock::now();
  auto engine = sherpa_tts_supertonic({folder, local_tts_threads()});
  if (!engine) return text_error(codes::provider, kSupertonicLoadDamaged);
  auto record = std::make_shared<CachedTtsEngine>();
  record->folder = folder;
  record->engine = engine;
  record->sample_rate = std::uint32_t(engine->sample_rate());
  record->num_speakers = engine->num_speakers();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  log::info(kSupertonicLog, "supertonic: încărcat în {} ms ({} voci, {} Hz)", ms, record->num_speakers,
            record->sample_rate);
  std::swap(slot.engine, record);  // the previous engine is dropped after the lock
  return slot.engine;
}

std::optional<fs::path> supertonic_loaded_folder(SupertonicSlot& slot) {
  auto g = slot.mu.lock();
  // A lock that could not be taken looks the same to the caller as an empty slot.
  if (!g || !slot.engine) return std::nullopt;
  return slot.engine->folder;
}

void supertonic_unload(SupertonicSlot& slot) {
  // Declared before the guard and so destroyed after it: if this is the last share, the engine is
  // torn down with the slot's lock already released.
  std::shared_ptr<CachedTtsEngine> dropped;
  auto g = slot.mu.lock();
  if (!g) return;
  dropped.swap(slot.engine);
}

// For "ro" this gives {"lang":"ro"}; the JSON library does the quoting and escaping.
std::string supertonic_extra(std::string_view language) { return nlohmann::json{{"lang", language}}.dump(); }

// Checks the speaker, runs one generation, then turns the float samples into 16-bit ones and trims
// the silence.
Result<std::vector<std::int16_t>> supertonic_generate(CachedTtsEngine& engine, std::string_view text,
                                                      std::int32_t speaker, std::string_view language, float speed,
                                                      std::int32_t steps) {
  // With 10 speakers ids 0 to 9 pass. A reported count below 1 gives no upper bound, so only
  // negative ids are refused.
  if (speaker < 0 || (engine.num_speakers >= 1 && speaker >= engine.num_speakers)) {
    return app_error_with_message(codes::invalid_input,
                                  i18n::tr(kSupertonicSpeakerRange, speaker, engine.num_speakers));
  }
  // The library wrapper leaves it to its caller to serialise generations on one engine; this lock
  // does that and is held until the samples are trimmed.
  auto g = engine.mu.lock();
  if (!g) return app_error_new(codes::internal, "supertonic: model blocat");
  TtsGeneration gen;
  gen.speed = speed;
  gen.sid = speaker;
  gen.num_steps = steps;
  gen.extra = supertonic_extra(language);
  // Without a callback the sentence arrives whole, which the trimming needs.
  auto audio = sherpa_tts_generate(*engine.engine, text, gen);
  if (!audio) return app_error_new(codes::provider, "Supertonic nu a putut sintetiza textul.");
  return pcm_trim_silence(pcm16_from_float(*audio), engine.sample_rate);
}

SupertonicTts::SupertonicTts(std::shared_ptr<LocalModelsRuntime> rt, float speed, runtime::Runtime& pool)
    : rt_(std::move(rt)), speed_(speed), pool_(pool) {}

Async<Result<AudioStream>> SupertonicTts::synthesize(std::string text, SynthesisOptions options) const {
  // Checked again for each request, because the files may have gone since the provider was made.
  if (auto ready = supertonic_ready(*rt_); !ready) co_return ready.error();
  auto speaker = supertonic_voice_resolve(options.voice);
  if (!speaker) co_return speaker.error();
  std::string language = supertonic_language_pick(options.language);
  float speed = supertonic_speed(speed_);
  auto [tx, rx] = runtime::unbounded_channel<SynthChunk>();
  // The job owns what it captures, including a share of the runtime state, so it can outlive this
  // provider object and the coroutine's frame.
  synthesis_job_spawn(pool_, [sentences = speech_sentences(text), language = std::move(language), rt = rt_,
                              tx = std::move(tx), speaker = *speaker, speed]() mutable {
    fs::path folder = local_model_dir(*rt, kSupertonicModelId);
    // The engine is fetched through the slot by a callable, so loading happens on the job and an
    // engine already loaded for this folder is reused.
    sentence_synthesis_run(
        sentences, tx, *rt, kSupertonicModelId, [&] { return supertonic_engine_get(rt->caches.supertonic, folder); },
        [&](CachedTtsEngine& engine, const std::string& sentence) {
          return supertonic_generate(engine, sentence, speaker, language, speed, 5);
        });
  });
  co_return std::move(rx);
}

// The model argument is ignored, as there is a single Supertonic model.
Async<Result<std::vector<VoiceEntry>>> SupertonicTts::tts_voices(std::string) const {
  co_return supertonic_voice_options();
}

ModelEntry supertonic_model_entry() {
  return {std::string(kSupertonicModelId), "Supertonic 3", std::string(i18n::pick(kSupertonicModelDescription)),
          ModelSource::static_};
}

Async<Result<std::vector<ModelEntry>>> SupertonicTts::tts_models() const {
  co_return std::vector<ModelEntry>{supertonic_model_entry()};
}

Result<std::shared_ptr<TextToSpeech>> local_supertonic_factory(std::shared_ptr<LocalModelsRuntime> rt,
                                                               runtime::Runtime& pool, float speed) {
  // Must come before `rt` is moved into the provider.
  if (auto ready = supertonic_ready(*rt); !ready) return ready.error();
  return std::shared_ptr<TextToSpeech>(std::make_shared<SupertonicTts>(std::move(rt), speed, pool));
}

}  // namespace corvane::local_models
