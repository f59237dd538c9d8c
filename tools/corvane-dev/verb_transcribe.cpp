// corvane-dev transcribe [--lang ro|en|it|es] [--data-dir DIR] PROVIDER 'JSON' IN.wav
// Transcribes a 16-bit WAV file with a speech-to-text provider as a call
// would: JSON holds `model`, `language`, `vocabulary` (strings, or objects
// with `text` and `boost`), `prompt` and `live` (true: through the
// provider's live stream: open it, wait 1 s, push the audio in 20 ms
// frames, finish the utterance). Keys come from the vault of
// CORVANE_SECRET_STORE, base addresses from CORVANE_PROVIDER_BASES. Prints
// {"duration_ms":D,"text":"T","language":L,"confidence":C,"token_count":N}
// (C null and N 0 where the provider reports neither: only the local engine
// does); a failure prints the error record, exit status 1. The local engines (local_whisper) read the models
// of DIR/models, by default those of the program's data folder.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "dev_lang.hpp"
#include "dev_verbs.hpp"
#include "audio/wav_file.hpp"
#include "json/value.hpp"
#include "provider_verbs.hpp"
#include "providers/factories.hpp"
#include "runtime/runtime.hpp"

namespace corvane::dev {
namespace {

using namespace std::chrono_literals;

int usage() {
  std::fprintf(stderr, "usage: corvane-dev transcribe %s %s PROVIDER 'JSON' IN.wav\n", kLangUsage, kDataDirUsage);
  return 2;
}

Result<TranscribeOptions> read_options(const json::Value& o, bool& live) {
  TranscribeOptions options;
  try {
    if (o.contains("model")) options.model = o["model"].get<std::string>();
    if (o.contains("language") && !o["language"].is_null()) options.language = o["language"].get<std::string>();
    if (o.contains("prompt") && !o["prompt"].is_null()) options.prompt = o["prompt"].get<std::string>();
    if (o.contains("live")) live = o["live"].get<bool>();
    if (o.contains("vocabulary")) {
      for (const json::Value& t : o["vocabulary"]) {
        SttTerm term;
        if (t.is_string()) {
          term.text = t.get<std::string>();
        } else {
          term.text = t.at("text").get<std::string>();
          if (t.contains("boost") && !t["boost"].is_null()) term.boost = t["boost"].get<float>();
        }
        options.vocabulary.push_back(std::move(term));
      }
    }
  } catch (const std::exception&) {
    return app_error_invalid_input("The options have a member of the wrong type.");
  }
  return options;
}

Async<Result<Transcript>> once(std::shared_ptr<SpeechToText> stt, AudioClip clip, TranscribeOptions options) {
  auto op = stt->transcribe(std::move(clip), std::move(options));
  co_return co_await std::move(op);
}

Async<Result<Transcript>> streamed(runtime::Clock& clock, std::shared_ptr<SttLiveStream> stream, AudioClip clip) {
  auto settle = runtime::sleep_for(clock, 1s);
  co_await std::move(settle);
  const std::size_t frame = std::max<std::size_t>(clip.sample_rate / 50, 1);
  std::span<const std::int16_t> all = clip.samples;
  for (std::size_t pos = 0; pos < all.size(); pos += frame) {
    stream->push_audio(all.subspan(pos, std::min(frame, all.size() - pos)));
  }
  auto finish = stream->finish_utterance();
  co_return co_await std::move(finish);
}

int run(std::vector<std::string> args) {
  std::optional<std::filesystem::path> data_dir;
  if (!lang_option_take(args) || !data_dir_option_take(args, data_dir) || args.size() != 3) return usage();
  auto parsed = json::parse(args[1]);
  if (!parsed) return print_error_record(parsed.error());
  if (!parsed->is_object()) return print_error_record(app_error_invalid_input("The options must be a JSON object."));
  bool live = false;
  auto options = read_options(*parsed, live);
  if (!options) return print_error_record(options.error());

  std::ifstream in(args[2], std::ios::binary);
  if (!in) return print_error_record(app_error_from_io("cannot read " + args[2]));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto wav = engine::audio::wav_read_pcm16(bytes);
  if (!wav) return print_error_record(wav.error());
  AudioClip clip{std::move(wav->samples), wav->sample_rate};

  auto providers = providers_open();
  if (!providers) return print_error_record(providers.error());
  runtime::Runtime rt(runtime::RuntimeOptions{1, 1, nullptr});
  providers->ctx.io = &rt.io();
  local_engines_open(*providers, data_dir, rt);
  StageConfig stage;
  stage.provider = args[0];
  stage.model = options->model;
  auto stt = stt_provider_build(*providers->hub, providers->ctx, stage);
  if (!stt) return print_error_record(stt.error());

  Result<Transcript> heard = app_error_new(codes::internal, "");
  if (live) {
    std::shared_ptr<SttLiveStream> stream = (*stt)->open_stream(*options, clip.sample_rate);
    if (!stream) {
      return print_error_record(app_error_invalid_input(args[0] + " doesn't offer a live stream."));
    }
    heard = rt.block_on(streamed(rt.clock(), stream, std::move(clip)));
  } else {
    heard = rt.block_on(once(*stt, std::move(clip), std::move(*options)));
  }
  if (!heard) return print_error_record(heard.error());
  std::string out = "{\"duration_ms\":";
  out += heard->duration_ms ? std::to_string(*heard->duration_ms) : "null";
  out += ",\"text\":" + json::dump(json::Value(heard->text));
  out += ",\"language\":" + (heard->language ? json::dump(json::Value(*heard->language)) : std::string("null"));
  out += ",\"confidence\":" + (heard->confidence ? json::dump(json::Value(*heard->confidence)) : std::string("null"));
  out += ",\"token_count\":" + std::to_string(heard->token_count);
  out += "}";
  std::printf("%s\n", out.c_str());
  return 0;
}

const DevVerb reg{"transcribe", "transcribe a WAV file with a speech-to-text provider", run};

}  // namespace
}  // namespace corvane::dev
