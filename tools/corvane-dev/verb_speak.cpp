// corvane-dev speak [--lang ro|en|it|es] [--data-dir DIR] PROVIDER 'JSON' 'TEXT' OUT.wav
// Synthesises TEXT with a text-to-speech provider as a call would: JSON
// holds `model`, `voice`, `language`, `sample_rate` and `speed`; keys (and
// Azure's region) come from the vault of CORVANE_SECRET_STORE, base
// addresses from CORVANE_PROVIDER_BASES. Writes the whole stream as a
// 16-bit mono WAV and prints {"chunks":N,"samples":S,"sample_rate":R}; a
// failure prints the error record, exit status 1. The local voices
// (local_piper, local_kokoro, local_supertonic) read the models of
// DIR/models, by default those of the program's data folder.
#include <cstdio>
#include <fstream>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "audio/convert.hpp"
#include "json/value.hpp"
#include "provider_verbs.hpp"
#include "providers/factories.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev speak %s %s PROVIDER 'JSON' 'TEXT' OUT.wav\n", kLangUsage, kDataDirUsage);
  return 2;
}

struct Spoken {
  std::vector<std::int16_t> samples;
  std::size_t chunks = 0;
  std::uint32_t rate = 0;
};

Async<Result<Spoken>> speak(std::shared_ptr<TextToSpeech> tts, std::string text, SynthesisOptions options) {
  auto start = tts->synthesize(std::move(text), std::move(options));
  auto stream = co_await std::move(start);
  if (!stream) co_return std::move(stream).error();
  Spoken out;
  for (;;) {
    auto recv = stream->recv();
    auto item = co_await std::move(recv);
    if (!item) break;
    if (auto* e = std::get_if<AppError>(&*item)) co_return *e;
    auto& chunk = std::get<AudioChunk>(*item);
    ++out.chunks;
    out.rate = chunk.sample_rate;
    out.samples.insert(out.samples.end(), chunk.samples.begin(), chunk.samples.end());
  }
  co_return out;
}

int run(std::vector<std::string> args) {
  std::optional<std::filesystem::path> data_dir;
  if (!lang_option_take(args) || !data_dir_option_take(args, data_dir) || args.size() != 4) return usage();
  auto parsed = json::parse(args[1]);
  if (!parsed) return print_error_record(parsed.error());
  if (!parsed->is_object()) return print_error_record(app_error_invalid_input("The options must be a JSON object."));
  const json::Value& o = *parsed;
  SynthesisOptions options;
  float speed = 1.0f;
  try {
    if (o.contains("model")) options.model = o["model"].get<std::string>();
    if (o.contains("voice") && !o["voice"].is_null()) options.voice = o["voice"].get<std::string>();
    if (o.contains("language") && !o["language"].is_null()) options.language = o["language"].get<std::string>();
    if (o.contains("sample_rate")) options.sample_rate = o["sample_rate"].get<std::uint32_t>();
    if (o.contains("speed")) speed = o["speed"].get<float>();
  } catch (const std::exception&) {
    return print_error_record(app_error_invalid_input("The options have a member of the wrong type."));
  }

  auto providers = providers_open();
  if (!providers) return print_error_record(providers.error());
  providers->ctx.speed = speed;
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  local_engines_open(*providers, data_dir, rt);
  StageConfig stage;
  stage.provider = args[0];
  stage.model = options.model;
  stage.voice = options.voice;
  auto tts = tts_provider_build(*providers->hub, providers->ctx, stage);
  if (!tts) return print_error_record(tts.error());
  auto spoken = rt.block_on(speak(*tts, args[2], std::move(options)));
  if (!spoken) return print_error_record(spoken.error());
  std::ofstream(args[3], std::ios::binary) << engine::audio::wav_from_pcm16(spoken->samples, spoken->rate);
  std::printf("{\"chunks\":%zu,\"samples\":%zu,\"sample_rate\":%u}\n", spoken->chunks, spoken->samples.size(),
              spoken->rate);
  return 0;
}

const DevVerb reg{"speak", "synthesise a text with a speech provider into a WAV file", run};

}  // namespace
}  // namespace corvane::dev
