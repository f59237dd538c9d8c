// corvane-dev speak [--lang ro|en|it|es] PROVIDER 'JSON' 'TEXT' OUT.wav
// Synthesises TEXT with a text-to-speech provider as a call would: JSON
// holds `model`, `voice`, `language`, `sample_rate` and `speed`; keys (and
// Azure's region) come from the vault of CORVANE_SECRET_STORE, base
// addresses from CORVANE_PROVIDER_BASES. Writes the whole stream as a
// 16-bit mono WAV and prints {"chunks":N,"samples":S,"sample_rate":R}; a
// failure prints the error record, exit status 1.
#include <cstdio>
#include <fstream>

#include "dev_verbs.hpp"
#include "engine/audio/convert.hpp"
#include "i18n/language.hpp"
#include "json/value.hpp"
#include "models/settings.hpp"
#include "platform/secret_store.hpp"
#include "providers/factories.hpp"
#include "providers/hub.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"

namespace corvane::dev {
namespace {

int usage() {
  std::fprintf(stderr, "usage: corvane-dev speak [--lang ro|en|it|es] PROVIDER 'JSON' 'TEXT' OUT.wav\n");
  return 2;
}

int fail(const AppError& e) {
  std::printf("%s\n", e.to_json().c_str());
  return 1;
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
  if (args.size() >= 2 && args[0] == "--lang") {
    auto lang = ui_language_from_code(args[1]);
    if (!lang) return usage();
    ui_language_set(*lang);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 4) return usage();
  auto parsed = json::parse(args[1]);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail(app_error_invalid_input("The options must be a JSON object."));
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
    return fail(app_error_invalid_input("The options have a member of the wrong type."));
  }

  auto store = secret_store_from_env();
  if (!store) return fail(store.error());
  std::shared_ptr<ProviderHub> hub = provider_hub_new();
  ProviderContext ctx =
      provider_context_build(*hub, secret_vault_with_store(*store), std::string(kDefaultLocalLlmEndpoint));
  ctx.speed = speed;
  StageConfig stage;
  stage.provider = args[0];
  stage.model = options.model;
  stage.voice = options.voice;
  auto tts = tts_provider_build(*hub, ctx, stage);
  if (!tts) return fail(tts.error());
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  auto spoken = rt.block_on(speak(*tts, args[2], std::move(options)));
  if (!spoken) return fail(spoken.error());
  std::ofstream(args[3], std::ios::binary) << engine::audio::wav_from_pcm16(spoken->samples, spoken->rate);
  std::printf("{\"chunks\":%zu,\"samples\":%zu,\"sample_rate\":%u}\n", spoken->chunks, spoken->samples.size(),
              spoken->rate);
  return 0;
}

const DevVerb reg{"speak", "synthesise a text with a speech provider into a WAV file", run};

}  // namespace
}  // namespace corvane::dev
