/*
 * Checks the provider id, then takes one of two roads: some providers are answered directly from
 * objects or tables made here, the others are built through the hub and asked for their list. A
 * failed build and a failed listing end in the same answer, so the built-in lists stand in for
 * both. For Gemini and Azure Speech an unauthorized error is passed on instead, so that a refused
 * key is not hidden behind a list.
 */
#include "commands/providers/voices.hpp"

#include "base/log.hpp"
#include "local_models/voice_tables.hpp"
#include "models/results/model_lists.hpp"
#include "providers/azure/speech.hpp"
#include "providers/azure_voices.hpp"
#include "providers/defaults.hpp"
#include "providers/factories.hpp"
#include "providers/gemini_voice/gemini_voice.hpp"
#include "providers/hub.hpp"
#include "providers/ids.hpp"
#include "providers/mod.hpp"
#include "providers/openai/speech.hpp"
#include "providers/rime/rime.hpp"
#include "providers/sarvam/sarvam_tts.hpp"
#include "runtime/runtime.hpp"

namespace corvane {

namespace {

constexpr std::string_view kLog = "providers";

// Takes the shared pointer by value, so that the coroutine keeps the provider alive until its
// listing ends; the callers keep no pointer of their own.
Async<Result<std::vector<VoiceEntry>>> listed(std::shared_ptr<const TextToSpeech> tts, std::string model) {
  auto op = tts->tts_voices(std::move(model));
  co_return co_await std::move(op);
}

// Deepgram's text-to-speech models double as its voices here, so the ids of the catalogue's models
// make the list.
std::vector<VoiceEntry> deepgram_builtin_voices() {
  std::vector<std::string> ids;
  for (const ModelEntry& m : provider_model_list("deepgram", PipelineStage::tts)) ids.push_back(m.id);
  return voices_from_dashed_ids(ids);
}

}  // namespace

Async<Result<std::vector<VoiceEntry>>> provider_voices_list(runtime::Runtime& rt,
                                                            std::shared_ptr<const ProviderHub> hub,
                                                            ProviderContext ctx, std::string id,
                                                            std::optional<std::string> model) {
  auto provider = provider_id_parse(id);
  if (!provider) co_return std::move(provider).error();
  if (!provider.value()->tts) co_return std::vector<VoiceEntry>{};
  const std::string model_text = model.value_or(std::string());

  if (id == "rime") {
    // The public voice catalogue: no key.
    RimeEndpoint ep{"", "", provider_setting_lookup(ctx, "rime", provider_defaults::kRimeVoices), "", ctx.http, 1.0f};
    auto op = listed(std::make_shared<RimeTts>(std::move(ep)), model_text);
    co_return co_await std::move(op);
  }
  if (id == "openai") {
    // Built directly, not with tts_provider_build, so this list doesn't wait for a key read.
    OpenAiCompatTarget target{"", std::nullopt, "openai", "OpenAI", ctx.http};
    auto op = listed(std::make_shared<OpenAiSpeech>(std::move(target), 1.0f), model_text);
    co_return co_await std::move(op);
  }
  if (id == "sarvam") co_return sarvam_voice_list(model_text);
  if (id == "local_kokoro") co_return local_models::kokoro_voice_options();
  if (id == "local_supertonic") co_return local_models::supertonic_voice_options();

  // Only the kind and the provider are filled in; the model goes to the listing call as its own
  // argument.
  StageConfig stage;
  stage.kind = id.starts_with("local_") ? StageKind::local : StageKind::cloud;
  stage.provider = id;
  // The build reads the key from the vault.
  auto build = rt.spawn_blocking([&] { return tts_provider_build(*hub, ctx, stage); });
  Result<std::shared_ptr<TextToSpeech>> built = co_await std::move(build);
  std::optional<Result<std::vector<VoiceEntry>>> answer;
  if (!built) {
    answer.emplace(std::move(built).error());
  } else {
    auto op = listed(std::move(built).value(), model_text);
    answer.emplace(co_await std::move(op));
  }
  // A list that succeeded but is empty is returned as it is: the built-in lists are for errors
  // only.
  if (*answer) co_return std::move(*answer);
  const AppError& e = answer->error();
  if (id == "gemini" && e.code != codes::unauthorized) {
    log::info(kLog, "voci gemini: folosesc lista vocilor presetate ({})", e.text());
    co_return gemini_builtin_voice_entries();
  }
  // Applies to every error, unauthorized included, unlike the branches for Gemini and Azure
  // Speech.
  if (id == "deepgram") {
    log::info(kLog, "voci deepgram: folosesc lista statică ({})", e.text());
    co_return deepgram_builtin_voices();
  }
  if (id == "azure_speech" && e.code != codes::unauthorized) {
    log::info(kLog, "voci azure: folosesc lista din documentație ({})", e.text());
    // Gets the optional itself, not model_text, so that no model stays distinct from an empty one.
    co_return azure_voices_for_model(azure_romanian_voices(), model);
  }
  co_return std::move(*answer);
}

}  // namespace corvane
