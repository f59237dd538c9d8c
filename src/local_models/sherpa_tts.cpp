/*
 * Wraps the sherpa-onnx C interface for speech synthesis. Settings for a Piper, Kokoro or
 * Supertonic model become a C config, the config becomes an engine that owns the library's handle,
 * and sherpa_tts_generate runs that engine on a text and returns float samples, which
 * pcm16_from_float turns into 16-bit audio. Library failures, exceptions included, come back as a
 * null engine or an empty optional, with exceptions logged on the way. The C structs only borrow
 * their strings, so each function keeps them in locals until the call returns.
 */
#include "local_models/sherpa_tts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include "base/log.hpp"

namespace corvane::local_models {

namespace vad = engine::vad;
namespace fs = std::filesystem;

namespace {

// Paths as UTF-8 text (lossy for names that are not).
std::string path_text(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// Only the two functions nothing works without are required here; the others are tested where they
// are used. A null answer means synthesis isn't available at all.
const vad::SherpaApi* tts_api() {
  const vad::SherpaApi* api = vad::sherpa_api();
  if (!api || !api->CreateOfflineTts || !api->OfflineTtsGenerateWithConfig) return nullptr;
  return api;
}

constexpr std::string_view kLog = "local_models/sherpa_tts";

// The library lets the runtime's exceptions (a graph it cannot load, one
// that fails while running) out through its C calls; they end up as its
// "nothing" answer here instead of unwinding through the caller.
void exception_log(std::string_view during) {
  // Rethrows the exception being handled to find its type, so this may be called only from inside
  // a catch block; elsewhere the bare throw would end the process.
  try {
    throw;
  } catch (const std::exception& e) {
    log::warn(kLog, "sherpa-onnx: {}: {}", during, e.what());
  } catch (...) {
    log::warn(kLog, "sherpa-onnx: {}: excepție necunoscută", during);
  }
}

// Null covers three cases: no usable library, an exception while loading, and a model the library
// turned down. The strings the config points to must outlive this call.
std::shared_ptr<SherpaTtsEngine> create(const vad::SherpaOnnxOfflineTtsConfig& config) {
  const vad::SherpaApi* api = tts_api();
  if (!api) return nullptr;
  const vad::SherpaOnnxOfflineTts* handle = nullptr;
  try {
    handle = api->CreateOfflineTts(&config);
  } catch (...) {
    exception_log("load");
    return nullptr;
  }
  if (!handle) return nullptr;
  return std::make_shared<SherpaTtsEngine>(*api, handle);
}

vad::SherpaOnnxOfflineTtsConfig base_config(std::int32_t threads) {
  vad::SherpaOnnxOfflineTtsConfig c;
  // Zeroing comes before any assignment: it leaves the pointers of the model families not in use
  // null, so a caller fills in just its own.
  std::memset(&c, 0, sizeof c);
  c.model.num_threads = threads;
  c.model.debug = 0;
  c.model.provider = "cpu";
  c.max_num_sentences = 1;
  c.silence_scale = 0.0f;  // the library's default applies
  return c;
}

}  // namespace

// An entry point the library lacks leaves the member at its initial value. The rate is held to at
// least 1 because code that turns sample counts into time divides by it.
SherpaTtsEngine::SherpaTtsEngine(const vad::SherpaApi& api, const vad::SherpaOnnxOfflineTts* handle)
    : api_(api), handle_(handle) {
  if (api_.OfflineTtsSampleRate) sample_rate_ = std::max<std::int32_t>(1, api_.OfflineTtsSampleRate(handle_));
  if (api_.OfflineTtsNumSpeakers) num_speakers_ = api_.OfflineTtsNumSpeakers(handle_);
}

// The engine owns the handle that create obtained, so it has to outlive every generation that uses
// it.
SherpaTtsEngine::~SherpaTtsEngine() {
  if (handle_ && api_.DestroyOfflineTts) api_.DestroyOfflineTts(handle_);
}

// Values the voice's own settings leave out keep the defaults of VitsSettings, each on its own: a
// voice may set length_scale alone.
VitsSettings piper_vits_settings(const fs::path& folder, const fs::path& espeak_data,
                                 const std::optional<PiperInference>& inference) {
  VitsSettings s;
  s.model = folder / "voice.onnx";
  s.tokens = folder / "tokens.txt";
  s.data_dir = espeak_data;
  if (inference) {
    if (inference->noise_scale) s.noise_scale = *inference->noise_scale;
    if (inference->noise_w) s.noise_scale_w = *inference->noise_w;
    if (inference->length_scale) s.length_scale = *inference->length_scale;
  }
  return s;
}

KokoroSettings kokoro_settings_for(const fs::path& folder, std::string lang) {
  KokoroSettings s;
  s.folder = folder;
  s.threads = local_tts_threads();
  // American English always names its lexicon, British English only when the file is there, and
  // every other language goes without one.
  if (lang == "en-us") {
    s.lexicon = folder / "lexicon-us-en.txt";
  } else if (lang == "en-gb") {
    std::error_code ec;
    if (fs::exists(folder / "lexicon-gb-en.txt", ec)) s.lexicon = folder / "lexicon-gb-en.txt";
  }
  // Moved last, since the comparisons above still read it.
  s.lang = std::move(lang);
  return s;
}

std::shared_ptr<SherpaTtsEngine> sherpa_tts_vits(const VitsSettings& s) {
  // These locals own the text behind the c_str() pointers below; a temporary
  // path_text(...).c_str() would dangle before create reads it.
  std::string model = path_text(s.model), tokens = path_text(s.tokens), data = path_text(s.data_dir);
  auto c = base_config(s.threads);
  c.model.vits.model = model.c_str();
  c.model.vits.tokens = tokens.c_str();
  c.model.vits.data_dir = data.c_str();
  c.model.vits.noise_scale = s.noise_scale;
  c.model.vits.noise_scale_w = s.noise_scale_w;
  c.model.vits.length_scale = s.length_scale;
  return create(c);
}

std::shared_ptr<SherpaTtsEngine> sherpa_tts_kokoro(const KokoroSettings& s) {
  // Kokoro takes its espeak-ng data from its own model folder, where a Piper voice is given the
  // folder by its caller.
  std::string model = path_text(s.folder / "model.onnx"), voices = path_text(s.folder / "voices.bin"),
              tokens = path_text(s.folder / "tokens.txt"), data = path_text(s.folder / "espeak-ng-data"),
              lexicon = s.lexicon ? path_text(*s.lexicon) : std::string(), lang = s.lang;
  auto c = base_config(s.threads);
  c.model.kokoro.model = model.c_str();
  c.model.kokoro.voices = voices.c_str();
  c.model.kokoro.tokens = tokens.c_str();
  c.model.kokoro.data_dir = data.c_str();
  // The pace is left neutral here and set for each generation through gen.speed.
  c.model.kokoro.length_scale = 1.0f;
  c.model.kokoro.lexicon = lexicon.c_str();
  c.model.kokoro.lang = lang.c_str();
  return create(c);
}

std::shared_ptr<SherpaTtsEngine> sherpa_tts_supertonic(const SupertonicSettings& s) {
  // The order matters, as the assignments below pick the files by index; a new file belongs at the
  // end or the indexes must move with it.
  std::string files[7] = {
      path_text(s.folder / "duration_predictor.int8.onnx"), path_text(s.folder / "text_encoder.int8.onnx"),
      path_text(s.folder / "vector_estimator.int8.onnx"),   path_text(s.folder / "vocoder.int8.onnx"),
      path_text(s.folder / "tts.json"),                     path_text(s.folder / "unicode_indexer.bin"),
      path_text(s.folder / "voice.bin"),
  };
  auto c = base_config(s.threads);
  c.model.supertonic.duration_predictor = files[0].c_str();
  c.model.supertonic.text_encoder = files[1].c_str();
  c.model.supertonic.vector_estimator = files[2].c_str();
  c.model.supertonic.vocoder = files[3].c_str();
  c.model.supertonic.tts_json = files[4].c_str();
  c.model.supertonic.unicode_indexer = files[5].c_str();
  c.model.supertonic.voice_style = files[6].c_str();
  return create(c);
}

namespace {
// Carries the caller's function through the C interface's void pointer. It borrows the function,
// which is enough because the sink lives on the stack for one generate call.
struct PieceSink {
  const std::function<bool(std::span<const float>)>* on_piece;
};
std::int32_t piece_callback(const float* samples, std::int32_t n, float, void* arg) {
  auto* sink = static_cast<PieceSink*>(arg);
  std::span<const float> piece;
  if (samples && n > 0) piece = std::span<const float>(samples, std::size_t(n));
  // The library goes on at 1 and stops at 0, so a listener returning false cuts the synthesis
  // short. A piece without samples still reaches the listener, as an empty span.
  return (*sink->on_piece)(piece) ? 1 : 0;
}
}  // namespace

// An empty optional means the run failed; an empty vector means it ended without producing
// samples. When on_piece is set, it hears the pieces during the call and the full audio is still
// returned.
std::optional<std::vector<float>> sherpa_tts_generate(const SherpaTtsEngine& engine, std::string_view text,
                                                      const TtsGeneration& gen,
                                                      const std::function<bool(std::span<const float>)>& on_piece) {
  // A string_view needn't end in a null byte, which the C call relies on, so the text is copied.
  std::string owned(text);
  vad::SherpaOnnxGenerationConfig c;
  // Any field not set below reaches the library as zero or null and not as stack garbage.
  std::memset(&c, 0, sizeof c);
  c.silence_scale = gen.silence_scale;
  c.speed = gen.speed;
  c.sid = gen.sid;
  c.num_steps = gen.num_steps;
  c.extra = gen.extra ? gen.extra->c_str() : nullptr;
  PieceSink sink{&on_piece};
  const vad::SherpaOnnxGeneratedAudio* audio = nullptr;
  try {
    // Without a listener both the callback and its argument are null, so piece_callback never
    // meets an empty function.
    audio = engine.api().OfflineTtsGenerateWithConfig(engine.handle(), owned.c_str(), &c,
                                                      on_piece ? piece_callback : nullptr, on_piece ? &sink : nullptr);
  } catch (...) {
    exception_log("generate");
    return std::nullopt;
  }
  if (!audio) return std::nullopt;
  std::vector<float> out;
  // The samples belong to the library and are gone after the destroy call below, so they are
  // copied out first.
  if (audio->samples && audio->n > 0) out.assign(audio->samples, audio->samples + audio->n);
  if (engine.api().DestroyOfflineTtsGeneratedAudio) engine.api().DestroyOfflineTtsGeneratedAudio(audio);
  return out;
}

std::vector<std::int16_t> pcm16_from_float(std::span<const float> samples) {
  std::vector<std::int16_t> out;
  out.reserve(samples.size());
  for (float f : samples) {
    // NaN passes through std::clamp unchanged and has no defined integer value, so it becomes
    // silence. Louder input is cut to full scale instead of wrapping: 1.5 gives 32767, -1.0 gives
    // -32767 and 0.5 gives 16383 after truncation.
    float v = std::isnan(f) ? 0.0f : std::clamp(f, -1.0f, 1.0f) * 32767.0f;
    v = std::clamp(v, -32768.0f, 32767.0f);
    out.push_back(static_cast<std::int16_t>(std::trunc(v)));
  }
  return out;
}

// Uses half the processors, within 2 to 4 threads: 4 processors give 2, 6 give 3 and 16 give 4.
// hardware_concurrency may answer 0 when the count is unknown, which gives 2.
std::int32_t local_tts_threads_for(unsigned n) {
  if (n == 0) return 2;
  std::int32_t t = n > 5 ? std::int32_t(n / 2) : 2;
  return std::min<std::int32_t>(t, 4);
}

std::int32_t local_tts_threads() { return local_tts_threads_for(std::thread::hardware_concurrency()); }

}  // namespace corvane::local_models
