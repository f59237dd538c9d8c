/*
 * Turns a stage choice (speech to text, language model or text to speech) into a ready provider
 * object. The three public build functions fetch a run-time factory from the hub and pass it to
 * one template, build, which runs the catalogue and refused-key checks, then calls that factory
 * or, without one, resolves an endpoint record and hands it to a built-in maker. The makers sit in
 * process-wide tables, one per interface, each behind its own shared mutex. They must be
 * registered before the build that needs them, since a failed lookup ends in the stage-unavailable
 * error.
 */
#include "providers/factories.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <fmt/format.h>

#include "providers/azure.hpp"
#include "providers/defaults.hpp"
#include "providers/hub.hpp"
#include "providers/ids.hpp"
#include "providers/texts.hpp"

namespace corvane {
namespace texts {
CORVANE_TEXT(kStageNotProvided, "providers.stage_not_provided",
             "{} nu oferă {}.", "{} doesn't provide {}.", "{} non offre {}.", "{} no ofrece {}.");
CORVANE_TEXT(kStageUnavailable, "providers.stage_unavailable",
             "{} nu este disponibil pentru etapa {} în această versiune. Alege alt furnizor pentru agent.",
             "{} isn't available for the {} stage in this version. Choose another provider for the agent.",
             "{} non è disponibile per la fase {} in questa versione. Scegli un altro fornitore per l'agente.",
             "{} no está disponible para la fase {} en esta versión. Elige otro proveedor para el agente.");
// Stage names for the message of provider_stage_check. The language model stage has no entry
// because that function uses the literal LLM in each language.
CORVANE_TEXT(kStageLabelStt, "providers.stage_label.stt",
             "recunoaștere vocală (STT)", "speech recognition (STT)", "riconoscimento vocale (STT)",
             "reconocimiento de voz (STT)");
CORVANE_TEXT(kStageLabelTts, "providers.stage_label.tts",
             "sinteză vocală (TTS)", "speech synthesis (TTS)", "sintesi vocale (TTS)", "síntesis de voz (TTS)");
}  // namespace texts

namespace {

// Shared body of the endpoint operations that need one address and one key. CV_TRY leaves with the
// lookup's error when there is no key, so a returned record has passed its key lookup.
Result<ProviderEndpoint> keyed_endpoint(const ProviderContext& ctx, std::string_view id, std::string_view fallback) {
  std::string base = provider_setting_lookup(ctx, id, fallback);
  CV_TRY(key, provider_secret_lookup(ctx, id));
  return ProviderEndpoint{std::move(base), std::move(key), ctx.http, ctx.speed};
}

// The process-wide table of built-in object makers, one map per interface.
template <class Interface>
struct MakerTable {
  std::shared_mutex mu;
  // std::less<> lets find take a string_view without building a std::string for it.
  std::map<std::string, BuiltinMaker<Interface>, std::less<>> makers;

  // The function-local static is constructed on first use, so a registration object in another
  // source file can call put during static initialization, whatever the order. Each Interface has
  // its own instance, so one id can hold a maker per stage.
  static MakerTable& get() {
    static MakerTable table;
    return table;
  }
  void put(std::string id, BuiltinMaker<Interface> maker) {
    std::unique_lock lock(mu);
    makers.insert_or_assign(std::move(id), std::move(maker));
  }
  void erase(std::string_view id) {
    std::unique_lock lock(mu);
    if (auto it = makers.find(id); it != makers.end()) makers.erase(it);
  }
  std::optional<BuiltinMaker<Interface>> find(std::string_view id) {
    std::shared_lock lock(mu);
    auto it = makers.find(id);
    if (it == makers.end()) return std::nullopt;
    // Returns a copy, so the caller runs the maker after the shared lock is gone. The maker may
    // then take its time or touch the table itself, and one removed meanwhile still finishes.
    return it->second;
  }
};

// Wraps a typed endpoint result into the variant and passes an error through unchanged. T picks
// the alternative held, which must match the maker's own endpoint type in detail::builtin_maker,
// or the build ends in provider_endpoint_mismatch.
template <class T>
Result<BuiltinEndpoint> as_builtin(Result<T> r) {
  if (!r) return std::move(r).error();
  return BuiltinEndpoint(std::move(r).value());
}

// The endpoint a built-in object of the stage is given; none when the id has
// no built-in object for the stage.
std::optional<Result<BuiltinEndpoint>> builtin_endpoint(PipelineStage stage, std::string_view id,
                                                        const ProviderContext& ctx) {
  // Two layers of answer: an empty optional means the stage has no entry for the id, while a
  // filled one may still carry an error. For tts, "groq" gives the empty optional; "rime" without
  // a key gives a filled one holding the lookup's error. An id added here also needs a maker that
  // takes the same record type.
  switch (stage) {
    case PipelineStage::stt:
      if (id == "openai" || id == "groq") return as_builtin(provider_base_url(ctx, id));
      if (id == "gemini") return as_builtin(gemini_endpoint(ctx));
      if (id == "gladia") return as_builtin(gladia_endpoint(ctx));
      if (id == "soniox") return as_builtin(soniox_endpoint(ctx));
      if (id == "sarvam") return as_builtin(sarvam_endpoint(ctx));
      if (id == "deepgram") return as_builtin(deepgram_endpoint(ctx));
      return std::nullopt;
    case PipelineStage::tts:
      if (id == "rime") return as_builtin(rime_endpoint(ctx));
      if (id == "gemini") return as_builtin(gemini_endpoint(ctx));
      if (id == "sarvam") return as_builtin(sarvam_endpoint(ctx));
      if (id == "cartesia") return as_builtin(cartesia_endpoint(ctx));
      if (id == "azure_speech") return as_builtin(azure_speech_endpoint(ctx));
      if (id == "openai") return as_builtin(provider_base_url(ctx, id));
      if (id == "deepgram") return as_builtin(deepgram_endpoint(ctx));
      if (id == "elevenlabs") return as_builtin(elevenlabs_endpoint(ctx));
      return std::nullopt;
    case PipelineStage::llm:
      if (id == "groq" || id == "openai" || id == "deepseek" || id == "local_openai") {
        return as_builtin(provider_base_url(ctx, id));
      }
      if (id == "gemini") return as_builtin(gemini_endpoint(ctx));
      if (id == "anthropic") return as_builtin(anthropic_endpoint(ctx));
      // No key lookup here: the record takes the context's account session, so this branch has no
      // error of its own.
      if (id == "chatgpt") return BuiltinEndpoint(ChatGptEndpoint{ctx.account_session, ctx.http});
      return std::nullopt;
  }
  return std::nullopt;
}

template <class Interface, class Registered>
Result<std::shared_ptr<Interface>> build(PipelineStage stage, std::string_view stage_label,
                                         const std::optional<Registered>& registered, const ProviderContext& ctx,
                                         const StageConfig& choice) {
  // The order decides which error is shown. An id outside the catalogue or a stage it doesn't
  // offer ends here, before the key state or a registered factory is considered, so a factory
  // can't serve an id that the catalogue refuses.
  CV_CHECK(provider_stage_check(choice.provider, stage));
  // A key refused at its last test is turned away here as a missing one is
  // by its lookup, with the stage checks' own words.
  if (auto refused = stage_key_refusal(ctx.refused_keys, choice.provider))
    return app_error_phrase(codes::unauthorized, key_refused_phrase(choice.provider, refused->status));
  // A registered factory answers for its id, failure included; it runs
  // without any lock of the hub held.
  if (registered) return (*registered)(ctx, choice);
  auto endpoint = builtin_endpoint(stage, choice.provider, ctx);
  // !endpoint tests the optional and !*endpoint the result inside it. Mixing them up would report
  // a missing key as an unavailable stage, or read an empty optional.
  if (!endpoint) return provider_stage_unavailable(choice.provider, stage_label);
  if (!*endpoint) return std::move(*endpoint).error();
  // The maker is looked up after the endpoint, so a missing key is reported ahead of a missing
  // maker.
  auto maker = MakerTable<Interface>::get().find(choice.provider);
  if (!maker) return provider_stage_unavailable(choice.provider, stage_label);
  return (*maker)(endpoint->value(), ctx);
}

}  // namespace

Result<ProviderEndpoint> gemini_endpoint(const ProviderContext& ctx) {
  return keyed_endpoint(ctx, "gemini", provider_defaults::kGemini);
}
Result<ProviderEndpoint> gladia_endpoint(const ProviderContext& ctx) {
  return keyed_endpoint(ctx, "gladia", provider_defaults::kGladia);
}
Result<ProviderEndpoint> sarvam_endpoint(const ProviderContext& ctx) {
  return keyed_endpoint(ctx, "sarvam", provider_defaults::kSarvam);
}
Result<ProviderEndpoint> soniox_endpoint(const ProviderContext& ctx) {
  return keyed_endpoint(ctx, "soniox", provider_defaults::kSoniox);
}
Result<ProviderEndpoint> cartesia_endpoint(const ProviderContext& ctx) {
  return keyed_endpoint(ctx, "cartesia", provider_defaults::kCartesia);
}
Result<ProviderEndpoint> deepgram_endpoint(const ProviderContext& ctx) {
  return keyed_endpoint(ctx, "deepgram", provider_defaults::kDeepgram);
}
Result<ProviderEndpoint> elevenlabs_endpoint(const ProviderContext& ctx) {
  return keyed_endpoint(ctx, "elevenlabs", provider_defaults::kElevenLabs);
}
Result<ProviderEndpoint> anthropic_endpoint(const ProviderContext& ctx) {
  return keyed_endpoint(ctx, "anthropic", provider_defaults::kAnthropic);
}

Result<RimeEndpoint> rime_endpoint(const ProviderContext& ctx) {
  RimeEndpoint ep;
  ep.coda_base = provider_setting_lookup(ctx, "rime", provider_defaults::kRimeCoda);
  ep.mist_base = provider_setting_lookup(ctx, "rime", provider_defaults::kRimeMist);
  ep.voices_base = provider_setting_lookup(ctx, "rime", provider_defaults::kRimeVoices);
  CV_TRY(key, provider_secret_lookup(ctx, "rime"));
  ep.key = std::move(key);
  ep.http = ctx.http;
  ep.speed = ctx.speed;
  return ep;
}

std::string azure_speech_default_base(std::string_view region) {
  return fmt::format("https://{}.tts.speech.microsoft.com", region);
}

Result<AzureSpeechEndpoint> azure_speech_endpoint(const ProviderContext& ctx) {
  CV_TRY(key, provider_secret_lookup(ctx, "azure_speech"));
  std::string stored;
  if (auto r = secret_get(ctx.vault, provider_key_entry_name()); r && r->has_value()) stored = std::move(**r);
  // From here on the validator's result is used instead of the stored text, so the default host
  // name and the record's region can't differ.
  CV_TRY(region, azure_region_validate(stored));
  // The default address is formatted from region, so this has to run before region is moved into
  // the record.
  std::string base = provider_setting_lookup(ctx, "azure_speech", azure_speech_default_base(region));
  return AzureSpeechEndpoint{std::move(base), std::move(region), std::move(key), ctx.http, ctx.speed};
}

// A provider marked coming soon is answered as such even for a stage it wouldn't offer, because
// its stage flags are read later. offered starts false, so a stage value that matches no case is
// refused.
Status provider_stage_check(std::string_view id, PipelineStage stage) {
  CV_TRY(provider, provider_id_parse(id));
  if (provider->coming_soon) return app_error_coming_soon(provider_label(*provider));
  bool offered = false;
  std::string label;
  switch (stage) {
    case PipelineStage::stt:
      offered = provider->stt;
      label = i18n::tr(texts::kStageLabelStt);
      break;
    case PipelineStage::llm:
      offered = provider->llm;
      label = "LLM";
      break;
    case PipelineStage::tts:
      offered = provider->tts;
      label = i18n::tr(texts::kStageLabelTts);
      break;
  }
  if (!offered) return app_error_invalid_input(i18n::tr(texts::kStageNotProvided, provider_label(*provider), label));
  return {};
}

AppError provider_stage_unavailable(std::string_view id, std::string_view stage_label) {
  // The id need not be in the catalogue; an unknown one is shown as it stands instead of a label.
  const ProviderDescriptor* provider = provider_lookup(id);
  const std::string label = provider ? provider_label(*provider) : std::string(id);
  return app_error_with_message(codes::provider, i18n::tr(texts::kStageUnavailable, label, stage_label));
}

// Returned by the wrapper in detail::builtin_maker when the variant holds another record type than
// its maker takes. That is a wiring error between builtin_endpoint and a registration, not a
// user's choice, hence the internal code.
AppError provider_endpoint_mismatch(std::string_view id) {
  return app_error_new(codes::internal, fmt::format("furnizorul {} a primit alt tip de adresă", id));
}

Result<std::shared_ptr<SpeechToText>> stt_provider_build(const ProviderHub& hub, const ProviderContext& ctx,
                                                         const StageConfig& stage) {
  auto registered = hub.stt_factory(stage.provider);
  return build<SpeechToText>(PipelineStage::stt, "STT", registered, ctx, stage);
}

Result<std::shared_ptr<TextToSpeech>> tts_provider_build(const ProviderHub& hub, const ProviderContext& ctx,
                                                         const StageConfig& stage) {
  auto registered = hub.tts_factory(stage.provider);
  return build<TextToSpeech>(PipelineStage::tts, "TTS", registered, ctx, stage);
}

Result<std::shared_ptr<LanguageModel>> llm_provider_build(const ProviderHub& hub, const ProviderContext& ctx,
                                                          const StageConfig& stage) {
  auto registered = hub.llm_factory(stage.provider);
  return build<LanguageModel>(PipelineStage::llm, "LLM", registered, ctx, stage);
}

// Called from the SttObjectRegistration constructor, which for a static object usually runs before
// main, so it relies on the table being constructed on first use.
void provider_object_register_stt(std::string id, BuiltinMaker<SpeechToText> maker) {
  MakerTable<SpeechToText>::get().put(std::move(id), std::move(maker));
}
void provider_object_register_tts(std::string id, BuiltinMaker<TextToSpeech> maker) {
  MakerTable<TextToSpeech>::get().put(std::move(id), std::move(maker));
}
void provider_object_register_llm(std::string id, BuiltinMaker<LanguageModel> maker) {
  MakerTable<LanguageModel>::get().put(std::move(id), std::move(maker));
}

// Affects later lookups alone: a build that already holds its copy of the maker still completes.
// Removing an id that has no maker does nothing.
void provider_object_unregister(PipelineStage stage, std::string_view id) {
  switch (stage) {
    case PipelineStage::stt: MakerTable<SpeechToText>::get().erase(id); break;
    case PipelineStage::tts: MakerTable<TextToSpeech>::get().erase(id); break;
    case PipelineStage::llm: MakerTable<LanguageModel>::get().erase(id); break;
  }
}

}  // namespace corvane
