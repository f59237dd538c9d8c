/*
 * Transcribes speech on the CPU with whisper.cpp, from choosing an installed model to returning
 * the finished transcript. The factory picks a model and starts loading it on a background thread;
 * a later transcribe call converts the clip to 16 kHz floats and hands a blocking job to the pool,
 * which finds or loads the model and decodes once or twice. Loaded models sit in a registry of
 * shared pointers, so one that is evicted or removed lives on until the last job holding it ends.
 * Loading takes load_mu before list_mu, and used_mu inside list_mu; new code must keep that order
 * to avoid deadlock.
 */
#include "local_models/whisper.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "audio/convert.hpp"
#include "util/plausibility.hpp"
#include "i18n/text.hpp"
#include "base/log.hpp"
#include "local_models/jobs.hpp"
#include "local_models/probe.hpp"
#include "providers/http/base_url.hpp"
#include "runtime/runtime.hpp"
#include "util/text.hpp"
#include "whisper.h"

namespace corvane::local_models {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

CORVANE_TEXT(kWhisperFileMissing, "local_models.whisper_file_missing",
             "Fișierul modelului Whisper lipsește. Descarcă modelul din nou din Modele locale.",
             "The Whisper model file is missing. Download the model again from Local models.",
             "Manca il file del modello Whisper. Scarica di nuovo il modello da Modelli locali.",
             "Falta el archivo del modelo Whisper. Descarga de nuevo el modelo desde Modelos locales.");
CORVANE_TEXT(kWhisperPathChars, "local_models.whisper_path_chars",
             "Calea modelului Whisper conține caractere nesuportate.",
             "The Whisper model path contains unsupported characters.",
             "Il percorso del modello Whisper contiene caratteri non supportati.",
             "La ruta del modelo Whisper contiene caracteres no admitidos.");
CORVANE_TEXT(kWhisperLoadLocked, "local_models.whisper_load_locked", "whisper: încărcare blocată",
             "whisper: loading locked", "whisper: caricamento bloccato", "whisper: carga bloqueada");
// The placeholder takes a short technical reason, such as "whisper_init_from_file failed", which
// stays untranslated.
CORVANE_TEXT(kWhisperDamaged, "local_models.whisper_damaged",
             "Modelul Whisper nu a putut fi încărcat (fișier deteriorat sau incompatibil): {}",
             "The Whisper model couldn't be loaded (damaged or incompatible file): {}",
             "Impossibile caricare il modello Whisper (file danneggiato o incompatibile): {}",
             "No se ha podido cargar el modelo Whisper (archivo dañado o incompatible): {}");
CORVANE_TEXT(kWhisperPrepare, "local_models.whisper_prepare", "Whisper: nu am putut pregăti modelul: {}",
             "Whisper: couldn't prepare the model: {}", "Whisper: impossibile preparare il modello: {}",
             "Whisper: no se ha podido preparar el modelo: {}");
CORVANE_TEXT(kWhisperListLocked, "local_models.whisper_list_locked", "whisper: listă blocată",
             "whisper: list locked", "whisper: elenco bloccato", "whisper: lista bloqueada");
CORVANE_TEXT(kWhisperTranscribe, "local_models.whisper_transcribe", "Whisper nu a putut transcrie: {}",
             "Whisper couldn't transcribe: {}", "Whisper non è riuscito a trascrivere: {}",
             "Whisper no ha podido transcribir: {}");
CORVANE_TEXT(kWhisperStopped, "local_models.whisper_stopped", "Whisper s-a oprit neașteptat: {}",
             "Whisper stopped unexpectedly: {}", "Whisper si è fermato inaspettatamente: {}",
             "Whisper se ha detenido inesperadamente: {}");
CORVANE_TEXT(kWhisperNotDownloaded, "local_models.whisper_not_downloaded",
             "Modelul Whisper „{}” nu este descărcat. Descarcă-l din Modele locale sau alege alt model pentru agent.",
             "The Whisper model “{}” isn't downloaded. Download it from Local models or choose another model for the agent.",
             "Il modello Whisper «{}» non è scaricato. Scaricalo da Modelli locali o scegli un altro modello per l'agente.",
             "El modelo Whisper «{}» no está descargado. Descárgalo desde Modelos locales o elige otro modelo para el agente.");
CORVANE_TEXT(kWhisperNoneDownloaded, "local_models.whisper_none_downloaded",
             "Niciun model Whisper descărcat. Descarcă unul din Modele locale (de ex. Whisper large-v3-turbo).",
             "No Whisper model downloaded. Download one from Local models (e.g. Whisper large-v3-turbo).",
             "Nessun modello Whisper scaricato. Scaricane uno da Modelli locali (ad es. Whisper large-v3-turbo).",
             "No hay ningún modelo Whisper descargado. Descarga uno desde Modelos locales (p. ej. Whisper large-v3-turbo).");

namespace {

// Order is priority: when no model is requested, the first id here that is installed wins.
constexpr std::array<std::string_view, 5> kPreferred = {
    "whisper-large-v3-turbo", "whisper-large-v3-turbo-q5_0", "whisper-medium", "whisper-small", "whisper-base",
};
// This caps the spare decoding states kept per model, not the number of parallel jobs. A fifth
// state handed back while four lie idle is freed.
constexpr std::size_t kIdleStatesKept = 4;
// Counted in code points, not bytes.
constexpr std::size_t kPromptChars = 400;

// With no extra arguments this overload wins over the template below, so the text is used as it
// stands, without formatting.
AppError error(std::string_view code, const i18n::Text& text) {
  return app_error_with_message(code, std::string(i18n::pick(text)));
}
template <class... A>
AppError error(std::string_view code, const i18n::Text& text, A&&... args) {
  return app_error_with_message(code, i18n::tr(text, std::forward<A>(args)...));
}

// Whole seconds and the remainder are converted separately, and parts of a millisecond are
// dropped: 1.5 s gives 1 * 1000 + 500000000 / 1000000 = 1500.
std::uint64_t elapsed_ms(Clock::time_point since) {
  auto d = Clock::now() - since;
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
  return std::uint64_t(s.count()) * 1000 + std::uint64_t(ns.count()) / 1000000;
}

// Walks the path one UTF-8 sequence at a time and stops at the first invalid one. An empty path
// passes.
bool valid_unicode(const fs::path& p) {
  const std::string& s = p.native();
  for (std::size_t i = 0; i < s.size();) {
    auto c = util::utf8_next(s, i);
    if (!c.valid) return false;
    i += c.size;
  }
  return true;
}

// Collapses every run of Unicode white space to one space, none at the ends.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    auto c = util::utf8_next(text, i);
    if (util::is_white_space(c.code)) {
      // A space is only noted here and written when the next visible character arrives, which
      // drops trailing space. Leading space is dropped because out is still empty. "  a  b "
      // becomes "a b".
      pending = !out.empty();
    } else {
      if (pending) out.push_back(' ');
      pending = false;
      out.append(text.substr(i, c.size));
    }
    i += c.size;
  }
  return out;
}

}  // namespace

// Prepares the prompt for a C string parameter. Zero bytes go first, since one in the middle would
// end the string early, then the ends are trimmed and the rest is cut to the limit. A prompt with
// nothing left counts as no prompt.
std::optional<std::string> whisper_prompt_text(const std::optional<std::string>& prompt) {
  if (!prompt) return std::nullopt;
  std::string clean;
  for (char c : *prompt) {
    if (c != '\0') clean.push_back(c);
  }
  std::string_view t = util::trim(clean);
  if (t.empty()) return std::nullopt;
  std::size_t pos = 0;
  // Advances by whole characters, so the cut can't fall inside a multi-byte one. A two-byte letter
  // counts once towards the 400.
  for (std::size_t n = 0; n < kPromptChars && pos < t.size(); ++n) pos += util::utf8_next(t, pos).size;
  return std::string(t.substr(0, pos));
}

namespace {

int decode_threads() {
  // hardware_concurrency may return 0 when the count is unknown, and 4 is used then. Otherwise the
  // count is capped: 2 stays 2, 16 becomes 8.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : int(std::min(n, 8u));
}

// The language's index for the alphabet check (0 ro, 1 en, 2 it, 3 es).
std::optional<std::uint8_t> checked_language(const std::optional<std::string>& code) {
  // Only bare lower-case codes match, so "en-US" gets no index and whisper_two_pass then skips its
  // alphabet check.
  if (!code || code->size() != 2) return std::nullopt;
  if (*code == "ro") return 0;
  if (*code == "en") return 1;
  if (*code == "it") return 2;
  if (*code == "es") return 3;
  return std::nullopt;
}

// Takes over a state borrowed by whisper_transcribe, which mustn't touch it afterwards. It either
// joins the idle list or is freed; if the lock can't be had it is freed as well. Freeing happens
// after the lock is released.
void give_back(LoadedWhisper& model, whisper_state* state) {
  if (auto g = model.states_mu.lock(); g && model.idle_states.size() < kIdleStatesKept) {
    model.idle_states.push_back(state);
    return;
  }
  whisper_free_state(state);
}

}  // namespace

// Takes ownership of both the context and the first state, so the caller must not free them after
// this.
LoadedWhisper::LoadedWhisper(fs::path p, whisper_context* ctx, whisper_state* first)
    : path(std::move(p)), context(ctx), last_used(Clock::now()) {
  if (first) idle_states.push_back(first);
}

LoadedWhisper::~LoadedWhisper() {
  // Frees the idle states before the context they were created from. A state lent to a running job
  // isn't in this list, so the object must outlive its jobs; they ensure this by holding a shared
  // pointer.
  for (whisper_state* s : idle_states) whisper_free_state(s);
  if (context) whisper_free(context);
}

WhisperDecodeOptions whisper_first_pass_options() { return {}; }
WhisperDecodeOptions whisper_second_pass_options() {
  WhisperDecodeOptions o;
  // Width 1 is below the limit of 2 that whisper_transcribe sets for beam search, so the second
  // pass uses greedy sampling. The other options equal those of the first pass.
  o.beam_width = 1;
  return o;
}

// A requested id is binding: if it isn't installed the result is an error, not another model. Only
// a blank request, white space included, goes on to the preference list.
Result<Marker> whisper_model_choose(const LocalModelsRuntime& rt, std::string_view requested) {
  std::vector<Marker> whisper;
  for (auto& m : local_models_installed_list(rt.models_dir())) {
    if (m.engine == "whisper") whisper.push_back(std::move(m));
  }
  std::string_view id = util::trim(requested);
  if (!id.empty()) {
    for (auto& m : whisper) {
      if (m.id == id) return m;
    }
    return error(codes::provider, kWhisperNotDownloaded, id);
  }
  for (std::string_view preferred : kPreferred) {
    for (auto& m : whisper) {
      if (m.id == preferred) return m;
    }
  }
  // No preferred model is installed, so the first one in the installed list is taken.
  if (!whisper.empty()) return whisper.front();
  return error(codes::provider, kWhisperNoneDownloaded);
}

fs::path whisper_model_path(const LocalModelsRuntime& rt, std::string_view id) {
  return local_model_dir(rt, id) / "model.bin";
}

std::shared_ptr<LoadedWhisper> whisper_registry_find(WhisperRegistry& registry, const fs::path& path) {
  auto g = registry.list_mu.lock();
  // A lock that can't be taken looks the same as a model that isn't loaded. Callers then go on to
  // whisper_load, which reports the lock error itself.
  if (!g) return nullptr;
  for (auto& m : registry.loaded) {
    if (m->path == path) return m;
  }
  return nullptr;
}

void whisper_registry_remove(WhisperRegistry& registry, const fs::path& path) {
  std::vector<std::shared_ptr<LoadedWhisper>> dropped;  // released after the lock
  auto g = registry.list_mu.lock();
  if (!g) return;
  // Moves the matching entries to the tail and keeps the order of the others, so the tail can be
  // copied out and then erased in one step.
  auto it = std::stable_partition(registry.loaded.begin(), registry.loaded.end(),
                                  [&](const auto& m) { return m->path != path; });
  dropped.assign(it, registry.loaded.end());
  registry.loaded.erase(it, registry.loaded.end());
}

std::vector<fs::path> whisper_registry_paths(WhisperRegistry& registry) {
  std::vector<fs::path> out;
  auto g = registry.list_mu.lock();
  if (!g) return out;
  for (auto& m : registry.loaded) out.push_back(m->path);
  return out;
}

// Returns the loaded model for a path, loading it first if needed. The lookup before load_mu lets
// users of a loaded model pass without waiting for a slow load of another one.
Result<std::shared_ptr<LoadedWhisper>> whisper_load(WhisperRegistry& registry, const fs::path& path) {
  if (auto found = whisper_registry_find(registry, path)) return found;
  auto load = registry.load_mu.lock();
  if (!load) return error(codes::internal, kWhisperLoadLocked);
  // Another thread may have loaded this path while we waited for load_mu. Without this second
  // lookup the same model would be loaded twice.
  if (auto found = whisper_registry_find(registry, path)) return found;
  // Installed before the context is created, so that messages from loading reach our log too.
  whisper_log_hook_install();
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  // A path whose status can't be read is reported as missing too.
  if (ec || !fs::exists(status)) return error(codes::not_found, kWhisperFileMissing);
  auto started = Clock::now();
  if (!valid_unicode(path)) return error(codes::invalid_input, kWhisperPathChars);

  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = false;
  cp.flash_attn = false;
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = false;
  // The context is loaded without a state of its own, because jobs running at once share the
  // context while each decodes in a separate state.
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(path.c_str(), cp);
  if (!ctx) return error(codes::provider, kWhisperDamaged, "whisper_init_from_file failed");
  whisper_state* state = whisper_init_state(ctx);
  if (!state) {
    // No LoadedWhisper owns the context yet, so it has to be freed by hand on this path.
    whisper_free(ctx);
    return error(codes::provider, kWhisperPrepare, "whisper_init_state failed");
  }
  log::info(kWhisperLog, "whisper: {} încărcat în {} ms", path.string(), elapsed_ms(started));
  // From here the object owns both handles, and the early return below releases them by dropping
  // it.
  auto model = std::make_shared<LoadedWhisper>(path, ctx, state);

  std::vector<std::shared_ptr<LoadedWhisper>> evicted;  // released after the lock
  auto list = registry.list_mu.lock();
  if (!list) return error(codes::internal, kWhisperListLocked);
  // Shrinks the list to one entry before the new model is added, so two remain at most. With A
  // last used at second 10 and B at second 15, loading C evicts A and leaves B and C.
  while (registry.loaded.size() > 1) {
    auto oldest = registry.loaded.begin();
    auto instant = [](LoadedWhisper& m) {
      auto g = m.used_mu.lock();
      // A model whose time can't be read counts as just used, which makes it the least likely to
      // be evicted.
      return g ? m.last_used : Clock::now();
    };
    Clock::time_point oldest_at = instant(**oldest);
    for (auto it = registry.loaded.begin() + 1; it != registry.loaded.end(); ++it) {
      Clock::time_point at = instant(**it);
      if (at < oldest_at) {
        oldest = it;
        oldest_at = at;
      }
    }
    // The copy must be made before the erase. It keeps the model alive until the list lock is
    // gone, and a job still using it keeps it alive longer.
    evicted.push_back(*oldest);
    registry.loaded.erase(oldest);
  }
  registry.loaded.push_back(model);
  return model;
}

// Loads a model ahead of its first use without blocking the caller. The detached thread holds its
// own shared pointer to the runtime, so the registry can't vanish beneath it. A failure is only
// logged; a later job tries again and returns its own error.
void whisper_preload_path(const fs::path& path, std::shared_ptr<LocalModelsRuntime> rt) {
  if (whisper_registry_find(rt->caches.whisper, path)) return;
  std::thread([path, rt = std::move(rt)] {
    if (!imported_folder_usable("whisper", path.parent_path())) {
      log::warn(kWhisperLog, "whisper: preîncărcare eșuată: {}",
                app_error_with_message(codes::provider, i18n::tr(kWhisperDamaged, "corvane-model-probe")).text());
      return;
    }
    auto loaded = whisper_load(rt->caches.whisper, path);
    if (!loaded) log::warn(kWhisperLog, "whisper: preîncărcare eșuată: {}", loaded.error().text());
  }).detach();
}

void whisper_preload_spawn(const Marker& model, std::shared_ptr<LocalModelsRuntime> rt) {
  // The path must be built first, because the next line moves rt away.
  fs::path path = whisper_model_path(*rt, model.id);
  whisper_preload_path(path, std::move(rt));
}

// Decodes the samples once, in a state borrowed from the model. Several threads may call this on
// one model, since they share the context but not the state. After a state is obtained, both the
// failure and the success path must hand it back through give_back.
Result<WhisperTranscription> whisper_transcribe(LoadedWhisper& model, const std::vector<float>& samples,
                                                const std::optional<std::string>& language,
                                                const std::optional<std::string>& prompt,
                                                const WhisperDecodeOptions& o) {
  if (auto g = model.used_mu.lock()) model.last_used = Clock::now();
  whisper_state* state = nullptr;
  if (auto g = model.states_mu.lock(); g && !model.idle_states.empty()) {
    state = model.idle_states.back();
    model.idle_states.pop_back();
  }
  // Reached when other jobs hold the states or the lock failed. The new state joins the idle list
  // later if there is room.
  if (!state) state = whisper_init_state(model.context);
  if (!state) return app_error_with_message(codes::provider, "Whisper: whisper_init_state failed");

  const bool beam = o.beam_width >= 2;
  whisper_full_params p = whisper_full_default_params(beam ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
  if (beam) {
    p.beam_search.beam_size = o.beam_width;
    p.beam_search.patience = -1.0f;
  } else {
    p.greedy.best_of = std::max(1, o.best_of);
  }
  p.n_threads = decode_threads();
  // The parameters keep raw pointers into this string and into the prompt below, so both must stay
  // named locals until decoding ends. "auto" asks whisper.cpp to detect the language.
  std::string lang = language.value_or("auto");
  p.language = lang.c_str();
  p.translate = false;
  // States are reused between jobs, so text left from an earlier decode must not serve as context
  // for this one.
  p.no_context = true;
  p.no_timestamps = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  // When true, whisper.cpp stops after detecting the language and returns no text. Detection for
  // "auto" works without it.
  p.detect_language = false;
  p.suppress_blank = true;
  p.suppress_nst = true;
  // Decoding starts at temperature 0. When a result misses the thresholds below, whisper.cpp may
  // retry at a temperature raised by temperature_inc.
  p.temperature = 0.0f;
  p.temperature_inc = o.temperature_inc;
  p.entropy_thold = o.entropy_thold;
  p.logprob_thold = o.logprob_thold;
  p.no_speech_thold = o.no_speech_thold;
  std::optional<std::string> initial = whisper_prompt_text(prompt);
  p.initial_prompt = initial ? initial->c_str() : nullptr;

  // The empty check comes first, so whisper.cpp isn't called without audio, and the state is
  // handed back unused.
  if (samples.empty() ||
      whisper_full_with_state(model.context, state, p, samples.data(), int(samples.size())) != 0) {
    give_back(model, state);
    return error(codes::provider, kWhisperTranscribe, samples.empty() ? "no audio" : "whisper_full failed");
  }

  WhisperTranscription out;
  std::string buffer;
  double logprob_sum = 0.0;
  const whisper_token eot = whisper_token_eot(model.context);
  const int segments = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < segments; ++i) {
    float no_speech = whisper_full_get_segment_no_speech_prob_from_state(state, i);
    // Recorded before the filter below, so the first segment's value is reported even when its
    // text is dropped.
    if (i == 0) out.no_speech_prob = no_speech;
    // Skips both the text and the tokens of a probably silent segment, so neither the transcript
    // nor the mean includes it: 0.9 is dropped, 0.85 is kept.
    if (no_speech > 0.85f) continue;
    if (const char* text = whisper_full_get_segment_text_from_state(state, i)) util::utf8_lossy_append(buffer, text);
    const int tokens = whisper_full_n_tokens_from_state(state, i);
    for (int j = 0; j < tokens; ++j) {
      whisper_token_data d = whisper_full_get_token_data_from_state(state, i, j);
      // Ids from the end-of-text token upwards are special tokens, not words. Counting them would
      // distort the token count and the mean.
      if (d.id >= eot) continue;
      const char* t = whisper_full_get_token_text_from_state(model.context, state, i, j);
      // A token may hold just part of a multi-byte character, so its own text can be lossy. The
      // transcript is built from the segment text instead.
      out.tokens.push_back({t ? util::utf8_lossy(t) : std::string(), d.p});
      logprob_sum += d.plog;
    }
  }
  int lang_id = whisper_full_lang_id_from_state(state);
  if (const char* code = lang_id >= 0 ? whisper_lang_str(lang_id) : nullptr) out.language = code;
  out.text = collapse_white_space(buffer);
  out.token_count = out.tokens.size();
  // The plain mean of the log probabilities: -0.2 and -0.4 give -0.3. With no tokens it is 0,
  // which avoids dividing by zero, so check token_count before reading it as a perfect score.
  out.mean_logprob = out.token_count ? float(logprob_sum / double(out.token_count)) : 0.0f;
  // Everything must be read out of the state before this line, because another job may take it and
  // overwrite its results at once.
  give_back(model, state);
  return out;
}

// Runs the pass once and repeats it with the second options when the text holds too many letters
// foreign to the requested language. The decoder comes in as a callable, so this choice doesn't
// depend on a loaded model. Without a checked language the first result stands.
Result<WhisperTranscription> whisper_two_pass(const WhisperPass& pass, const std::optional<std::string>& language) {
  auto first = pass(whisper_first_pass_options());
  if (!first) return first;
  auto checked = checked_language(language);
  if (!checked) return first;
  auto share_first = engine::foreign_letter_share(first->text, *checked);
  // Both limits must hold to accept the first text. One foreign letter at a share of 0.10 passes,
  // while two letters at 0.05, or one at 0.20, lead to a second pass.
  if (share_first.count <= 1 && share_first.share <= 0.15f) return first;
  auto second = pass(whisper_second_pass_options());
  if (!second) return second;
  auto share_second = engine::foreign_letter_share(second->text, *checked);
  // The second text has to be strictly better; on a tie the first one is kept.
  if (share_second.share < share_first.share) return second;
  return first;
}

Result<Transcript> whisper_transcribe_job(const fs::path& model_path, const std::vector<float>& samples,
                                          const std::string& model_id, const std::optional<std::string>& language,
                                          const std::optional<std::string>& prompt, LocalModelsRuntime& rt,
                                          std::uint64_t audio_ms) {
  // The folder is checked just when the model still has to be loaded, so jobs on a loaded model
  // skip that cost.
  if (!whisper_registry_find(rt.caches.whisper, model_path) &&
      !imported_folder_usable("whisper", model_path.parent_path())) {
    return error(codes::provider, kWhisperDamaged, "corvane-model-probe");
  }
  auto model = whisper_load(rt.caches.whisper, model_path);
  if (!model) return model.error();
  // The clock starts after loading, so the recorded speed covers decoding alone, including a
  // second pass if there was one.
  auto started = Clock::now();
  auto kept = whisper_two_pass(
      [&](const WhisperDecodeOptions& o) { return whisper_transcribe(**model, samples, language, prompt, o); },
      language);
  if (!kept) return kept.error();
  local_speed_record(rt, model_id, elapsed_ms(started), audio_ms);
  Transcript t;
  t.text = std::move(kept->text);
  t.duration_ms = audio_ms;
  t.language = std::move(kept->language);
  t.token_count = kept->token_count;
  // This is a mean log probability, so it is zero or below and not a share from 0 to 1. It stays
  // unset when no token was kept.
  if (kept->token_count != 0) t.confidence = kept->mean_logprob;
  return t;
}

// Passes a whisper.cpp message to our log. Line ends are trimmed, blank messages are dropped, and
// levels other than warning and error go to debug.
void whisper_log_forward(int level, const char* text) {
  if (!text) return;
  std::string decoded = util::utf8_lossy(text);
  std::string_view t = util::trim(decoded);
  if (t.empty()) return;
  if (level == GGML_LOG_LEVEL_WARN) {
    log::warn(kWhisperLog, "whisper.cpp: {}", t);
  } else if (level == GGML_LOG_LEVEL_ERROR) {
    // This failure is logged as a warning because the library carries on without that variant.
    if (t.find("ggml_metal_library_init_from_source") != std::string_view::npos) {
      log::warn(kWhisperLog, "whisper.cpp: {} (varianta cu tensor API; se continuă fără ea)", t);
    } else {
      log::error(kWhisperLog, "whisper.cpp: {}", t);
    }
  } else {
    log::debug(kWhisperLog, "whisper.cpp: {}", t);
  }
}

void whisper_log_hook_install() {
  static std::once_flag once;
  // The log callback is global to the process, so it is set once however many models are loaded.
  // The lambda captures nothing, which lets it convert to a C function pointer.
  std::call_once(once, [] {
    whisper_log_set([](ggml_log_level level, const char* text, void*) { whisper_log_forward(int(level), text); },
                    nullptr);
  });
}

AppError whisper_damaged_error(std::string_view detail) { return error(codes::provider, kWhisperDamaged, detail); }

void whisper_unload_all(WhisperRegistry& registry, std::chrono::milliseconds grace) {
  // One deadline covers all the models together. With a grace of 500 ms, if the first takes 400
  // ms, the rest share the remaining 100 ms.
  auto deadline = Clock::now() + grace;
  // Loops over a copy of the paths, because whisper_registry_remove takes the list lock and
  // changes the list.
  for (const fs::path& path : whisper_registry_paths(registry)) {
    auto model = whisper_load(registry, path);
    if (!model) continue;
    // The registry and this handle hold it; anyone else is a running job.
    while (model->use_count() > 2 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (model->use_count() > 2) log::warn("local_models", "whisper: modelul {} e încă folosit la ieșire", path.string());
    // Removed even when the wait ran out. A job still running holds its own pointer, so the model
    // is freed when that job ends.
    whisper_registry_remove(registry, path);
  }
}

std::vector<float> whisper_samples(const AudioClip& clip) {
  // Declared outside the branch because the span may point into it until the loop below is done.
  std::vector<std::int16_t> resampled;
  std::span<const std::int16_t> in(clip.samples);
  // A rate of 0 means unknown, and those samples are taken as 16 kHz already.
  if (clip.sample_rate != 16000 && clip.sample_rate != 0) {
    resampled = engine::audio::resample_pcm16(clip.samples, clip.sample_rate, 16000);
    in = resampled;
  }
  std::vector<float> out;
  out.reserve(in.size());
  // Scales to the range from -1 to just under 1: -32768 gives -1.0 and 16384 gives 0.5.
  for (std::int16_t s : in) out.push_back(float(s) * (1.0f / 32768.0f));
  return out;
}

std::uint64_t whisper_audio_ms(const AudioClip& clip) {
  if (clip.sample_rate == 0) return 0;
  // Widened to 64 bits before multiplying, so long clips don't overflow. 24000 samples at 16000 Hz
  // give 1500 ms. It uses the clip's own rate, not the resampled one.
  return std::uint64_t(clip.samples.size()) * 1000 / clip.sample_rate;
}

LocalWhisperStt::LocalWhisperStt(Marker model, std::shared_ptr<LocalModelsRuntime> rt, runtime::Runtime& pool)
    : model_(std::move(model)), rt_(std::move(rt)), pool_(pool) {}

// Converts the audio first, then sends loading and decoding to the pool, as both block for long.
// The job owns its samples, strings and runtime pointer, so it uses nothing of this object while
// it runs.
Async<Result<Transcript>> LocalWhisperStt::transcribe(AudioClip clip, TranscribeOptions options) const {
  std::uint64_t audio_ms = whisper_audio_ms(clip);
  std::vector<float> samples = whisper_samples(clip);
  std::optional<std::string> language;
  if (options.language) language = language_primary_code(*options.language);
  fs::path path = whisper_model_path(*rt_, model_.id);
  co_return co_await run_blocking(
      pool_,
      [path = std::move(path), samples = std::move(samples), id = model_.id, language = std::move(language),
       prompt = std::move(options.prompt), rt = rt_, audio_ms]() {
        return whisper_transcribe_job(path, samples, id, language, prompt, *rt, audio_ms);
      },
      kWhisperStopped);
}

std::vector<ModelEntry> local_whisper_models(const LocalModelsRuntime& rt) {
  std::vector<ModelEntry> out;
  for (auto& m : local_models_installed_list(rt.models_dir())) {
    if (m.engine != "whisper") continue;
    out.push_back({m.id, m.name, std::nullopt, ModelSource::static_});
  }
  return out;
}

Async<Result<std::vector<ModelEntry>>> LocalWhisperStt::stt_models() const { co_return local_whisper_models(*rt_); }

Result<std::shared_ptr<SpeechToText>> local_whisper_factory(std::shared_ptr<LocalModelsRuntime> rt,
                                                            runtime::Runtime& pool, const StageConfig& stage) {
  auto model = whisper_model_choose(*rt, stage.model);
  if (!model) return model.error();
  // Starts loading now so the first transcription waits less; if it arrives during the load, it
  // waits on load_mu and then finds the model. This must come before the next line, which moves
  // both the model and rt.
  whisper_preload_spawn(*model, rt);
  return std::shared_ptr<SpeechToText>(std::make_shared<LocalWhisperStt>(std::move(*model), std::move(rt), pool));
}

}  // namespace corvane::local_models
